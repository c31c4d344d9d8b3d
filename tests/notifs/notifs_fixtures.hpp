// Fixtures the report tests share: a fixed local zone, and the log captured in a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/log.hpp"

namespace notifstest {

// Runs the test in a fixed local zone so dates are predictable.
class ParisTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    savedTZ_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "Europe/Paris", 1);
    tzset();
  }
  void TearDown() override {
    if (savedTZ_)
      setenv("TZ", savedTZ_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> savedTZ_;
};

// The log at level info, uncoloured, written to a temporary file the test reads back.
class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile_ = std::tmpfile();
    common::log::setOutput(logFile_);
    common::log::setColour(false);
    common::log::setLevel(common::log::Level::Info);
  }
  void TearDown() override {
    common::log::setOutput(stdout);
    std::fclose(logFile_);
  }
  std::string log() const {
    std::fflush(logFile_);
    std::rewind(logFile_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, logFile_)) > 0) out.append(buf, n);
    return out;
  }
  void clearLog() {
    std::fseek(logFile_, 0, SEEK_SET);
    ASSERT_EQ(ftruncate(fileno(logFile_), 0), 0);
  }

  std::FILE* logFile_ = nullptr;
};

}  // namespace notifstest
