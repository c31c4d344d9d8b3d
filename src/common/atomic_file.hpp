// Replacing a file whole: a reader of the path sees the old content or the new, never part.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common {

// Writes `content` to a new file beside `path`, flushes it and renames it over `path`.
// On failure the old file stays as it was and the temporary file is removed.
Status replaceFile(const std::string& path, std::string_view content);

}  // namespace common
