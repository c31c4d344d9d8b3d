// Matchers the tests share.
#pragma once

#include <gmock/gmock.h>

namespace testsupport {

// A common::Result or common::Status that holds its value; a failure shows the error's text.
MATCHER(IsOk, "holds its value") {
  if (arg.has_value()) return true;
  *result_listener << "holds the error \"" << arg.error().message() << "\"";
  return false;
}

}  // namespace testsupport
