// Test fixture for the Atera client: a fake Atera on 127.0.0.1 that the client's base
// address points at, a known API key, and helpers to serve paged listings.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atera/settings.hpp"
#include "common/log.hpp"
#include "fakes/fake_server.hpp"

namespace atera_test {

inline constexpr const char* kToken = "atera-key-7f3c9d";

// One answer of the fake: a status and a body.
struct Reply {
  int status = 200;
  std::string body;
};

// A page answer {"items":[...],"totalPages":N}; without totalPages when it is nullopt.
inline std::string page(const std::vector<std::string>& items, std::optional<int> totalPages) {
  std::string out = "{\"items\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += items[i];
  }
  out += "]";
  if (totalPages) out += ",\"totalPages\":" + std::to_string(*totalPages);
  return out + "}";
}

class AteraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    atera::BaseURL = fake.url() + "/api/v3/";
    atera::Token = kToken;
    atera::Auth = atera::AuthScheme::Auto;
  }

  // Answers GET on `path` (below /api/v3/) with pages[n-1] for "page=n"; pages beyond the
  // list answer 404.
  void servePages(const std::string& path, std::vector<Reply> pages) {
    fake.on("GET", "/api/v3/" + path,
            [pages = std::move(pages)](const httplib::Request& req, httplib::Response& res) {
              std::size_t n = std::stoul(req.get_param_value("page"));
              if (n < 1 || n > pages.size()) {
                res.status = 404;
                return;
              }
              res.status = pages[n - 1].status;
              res.set_content(pages[n - 1].body, "application/json");
            });
  }

  // The targets (path with query) of every recorded request, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Checks that every recorded request carried the three Atera headers.
  void expectAteraHeaders() const {
    for (const auto& r : fake.requests()) {
      SCOPED_TRACE(r.method + " " + r.target);
      EXPECT_EQ(r.header("Accept"), "application/json");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      EXPECT_EQ(r.header("X-API-KEY"), kToken);
    }
  }

  // Our client keeps connections alive; a short keep-alive lets the fake shut down at once.
  fakes::FakeServer fake{0};
};

// Sends the levelled log to a temporary file for the lifetime of the object.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) {
    common::log::setOutput(file_);
    common::log::setColour(false);
  }
  ~LogCapture() {
    common::log::setOutput(stdout);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace atera_test
