// Test fixture for the salesforce namespace: a fake Salesforce on 127.0.0.1 that answers the
// SOAP login, queries and upserts, with salesforce::LoginURL pointed at it and the levelled
// log and diagnostic lines captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "common/redact.hpp"
#include "fakes/fake_server.hpp"
#include "salesforce/client.hpp"
#include "salesforce/settings.hpp"
#include "support/matchers.hpp"

namespace salesforce_test {

inline constexpr const char* kSessionID = "00Dfake!session-secret";
inline constexpr const char* kQueryPath = "/services/data/v51.0/query";

// A successful login answer naming `instance` as the server.
inline std::string loginAnswer(const std::string& instance) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns=\"urn:partner.soap.sforce.com\"><soapenv:Body><loginResponse><result>"
         "<serverUrl>" +
         instance + "/services/Soap/u/51.0/00Dfake</serverUrl><sessionId>" + kSessionID +
         "</sessionId><userId>005fake</userId><userInfo><userEmail>ops@example.com</userEmail>"
         "<userFullName>Ops</userFullName><userName>ops@example.com</userName></userInfo>"
         "</result></loginResponse></soapenv:Body></soapenv:Envelope>";
}

// A query page {"totalSize":N,"done":...,"records":[...]} with "nextRecordsUrl" when given.
inline std::string queryPage(long totalSize, const nlohmann::json& records,
                             const std::optional<std::string>& nextRecordsURL = std::nullopt) {
  nlohmann::json page = {{"totalSize", totalSize}, {"done", !nextRecordsURL}, {"records", records}};
  if (nextRecordsURL) page["nextRecordsUrl"] = *nextRecordsURL;
  return page.dump();
}

// The query component "q" of a recorded request, percent-decoded ("+" is a blank).
inline std::string soqlOf(const fakes::RecordedRequest& request) {
  const auto start = request.target.find("?q=");
  if (start == std::string::npos) return "";
  std::string decoded;
  const std::string escaped = request.target.substr(start + 3);
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '+') {
      decoded.push_back(' ');
    } else if (escaped[i] == '%' && i + 2 < escaped.size()) {
      decoded.push_back(static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      decoded.push_back(escaped[i]);
    }
  }
  return decoded;
}

class SalesforceTest : public ::testing::Test {
 protected:
  // Each login registers its session id with the redaction for the whole process.
  void SetUp() override {
    common::forgetSecrets();
    logFile_ = std::tmpfile();
    diagFile_ = std::tmpfile();
    common::log::setOutput(logFile_);
    common::log::setColour(false);
    common::log::setLevel(common::log::Level::Info);
    common::diag::setOutput(diagFile_);
    fake.reply("POST", "/services/Soap/u/51.0", 200, loginAnswer(fake.url()), "text/xml");
    salesforce::LoginURL = fake.url();
  }
  void TearDown() override {
    common::forgetSecrets();
    salesforce::client.reset();
    common::log::setOutput(stdout);
    common::diag::setOutput(stderr);
    common::log::setLevel(common::log::Level::Info);
    std::fclose(logFile_);
    std::fclose(diagFile_);
  }

  // Logs in against the fake and forgets the login request and log line.
  void logIn() {
    auto loggedIn = salesforce::InitClient("ops@example.com", "pa55word", "larkbridge-client", "tok3n");
    ASSERT_THAT(loggedIn, testsupport::IsOk());
    fake.clearRequests();
    std::fclose(logFile_);
    logFile_ = std::tmpfile();
    common::log::setOutput(logFile_);
  }

  std::string log() const { return contents(logFile_); }
  std::string diagnostics() const { return contents(diagFile_); }

  fakes::FakeServer fake;

 private:
  static std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    return out;
  }

  std::FILE* logFile_ = nullptr;
  std::FILE* diagFile_ = nullptr;
};

}  // namespace salesforce_test
