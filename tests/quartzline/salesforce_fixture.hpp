// Test helpers: a fake Salesforce (SOAP login and REST on one in-process server), a logged-in
// session against it, and a capture of the client's diagnostic lines.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "common/redact.hpp"
#include "fakes/fake_server.hpp"
#include "quartzline/force.hpp"
#include "support/matchers.hpp"

namespace quartzline::testing {

// Captures the diagnostic lines while it lives (one at a time: it restores standard error); gives them
// without their date and time.
class DiagCapture {
 public:
  DiagCapture() : file_(std::tmpfile()) { common::diag::setOutput(file_); }
  ~DiagCapture() {
    common::diag::setOutput(stderr);
    std::fclose(file_);
  }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  // Forgets what was written so far.
  void clear() {
    std::fflush(file_);
    std::rewind(file_);
    if (ftruncate(fileno(file_), 0) != 0) ADD_FAILURE() << "cannot empty the diagnostic capture";
  }

  // Everything written, exactly.
  std::string raw() const {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

  // Each line after its "YYYY/MM/DD HH:MM:SS " prefix (checked).
  std::vector<std::string> lines() const {
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> result;
    const std::string text = raw();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      EXPECT_TRUE(std::regex_search(line, stamp)) << "diagnostic line without its date and time: " << line;
      result.push_back(line.size() >= 20 ? line.substr(20) : line);
      start = end + 1;
    }
    return result;
  }

 private:
  std::FILE* file_;
};

struct LoginAnswer {
  std::optional<std::string> serverUrl;
  std::optional<std::string> sessionId;
};

// A login answer as Salesforce writes it: prefixed envelope, default namespace below it.
inline std::string loginAnswerBody(const LoginAnswer& answer) {
  std::string result;
  if (answer.serverUrl) result += fmt::format("<serverUrl>{}</serverUrl>", *answer.serverUrl);
  if (answer.sessionId) result += fmt::format("<sessionId>{}</sessionId>", *answer.sessionId);
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" )"
      R"(xmlns="urn:partner.soap.sforce.com" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<soapenv:Body><loginResponse><result><passwordExpired>false</passwordExpired>{})"
      R"(<userId>005xx0000012345</userId><userInfo><userEmail>ops@example.com</userEmail>)"
      R"(<userFullName>Ops Robot</userFullName><userName>ops@example.com.org</userName></userInfo>)"
      R"(</result></loginResponse></soapenv:Body></soapenv:Envelope>)",
      result);
}

inline constexpr const char* kSessionID = "00Dxx!SESSION-SECRET-0123";
inline constexpr const char* kLoginPath = "/services/Soap/u/51.0";

// A fake Salesforce and a session on it.
class SalesforceTest : public ::testing::Test {
 protected:
  // Each login registers its session id with the redaction for the whole process: a test
  // starts and ends without any, so one test's short fake id never hides text in another.
  SalesforceTest() { common::forgetSecrets(); }
  ~SalesforceTest() override { common::forgetSecrets(); }

  // A logged-in session whose instance address is the fake itself; the login request is
  // cleared from the fake's record.
  std::unique_ptr<Client> loggedInClient(std::string apiVersion = "51.0") {
    fake.reply("POST", "/services/Soap/u/.*", 200,
               loginAnswerBody(
                   {.serverUrl = fake.url() + "/services/Soap/u/51.0/00Dxx0000001", .sessionId = kSessionID}),
               "text/xml");
    auto session = NewClient(fake.url(), "larkbridge", std::move(apiVersion));
    auto status = session->LoginPassword("ops@example.com.org", "pw", "token");
    EXPECT_THAT(status, testsupport::IsOk());
    fake.clearRequests();
    return session;
  }

  fakes::FakeServer fake;
  DiagCapture diag;
};

}  // namespace quartzline::testing
