// Fixtures the report tests share: a sample report, a fixed local zone, and the log captured
// in a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/timestamp.hpp"
#include "notifs/report.hpp"

namespace notifstest {

// 2024-03-05T13:05:09Z is 14:05:09 in Paris (CET).
inline constexpr std::int64_t kMarch5 = 1709643909;

// A run of one hour and seven seconds from kMarch5, with every counter set (one of them
// negative, which the report shows as it is).
inline notifs::Report sampleReport(std::string appName) {
  notifs::Report r;
  r.AppName = std::move(appName);
  r.AssetsTotal = 12;
  r.AssetsSuccess = 11;
  r.AssetsErrors = 1;
  r.CustomersTotal = 3;
  r.CustomersSuccess = 2;
  r.CustomersErrors = 1;
  r.ContactsTotal = 40;
  r.ContactsSuccess = 39;
  r.ContactsErrors = -1;
  r.BeginAt = common::Timestamp::fromUnixLocal(kMarch5, 0);
  r.EndAt = common::Timestamp::fromUnixLocal(kMarch5 + 3607, 400'000'000);
  return r;
}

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
