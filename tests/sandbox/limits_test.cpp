// The service limits the sandbox plays: Atera's quota, the org's daily allowance, and seeded
// transient faults, each refusing without applying anything.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/demo_data.hpp"
#include "sandbox/options.hpp"
#include "sandbox/quota.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/server_setup.hpp"

namespace sandbox {
namespace {

using nlohmann::json;

constexpr const char* kKey = "test-atera-key";

// The demo set behind a sandbox with the given limits, served in-process.
class LimitedSandbox {
 public:
  explicit LimitedSandbox(SandboxSettings settings) : console_(true, false) {
    settings.ateraKey = kKey;
    settings.salesforce = {"user@example.com", "pw", "tok", "client", "secret"};
    app_ = std::make_unique<Sandbox>(demoDataSet(Clock::now()), settings, console_);
    configureServer(server_, *app_, 16);
    port_ = bindLoopback(server_, 0);
    app_->setPort(port_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LimitedSandbox() {
    server_.stop();
    thread_.join();
  }

  httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
  httplib::Result atera(const std::string& method, const std::string& path,
                        const std::string& body = "") const {
    const httplib::Headers key = {{"X-API-KEY", kKey}};
    if (method == "GET") return client().Get("/api/v3/" + path, key);
    return client().Post("/api/v3/" + path, key, body, "application/json");
  }
  std::string token() const {
    auto res = client().Post("/services/oauth2/token",
                             "grant_type=client_credentials&client_id=client&client_secret=secret",
                             "application/x-www-form-urlencoded");
    return res && res->status == 200 ? json::parse(res->body).value("access_token", "") : "";
  }
  json control(const std::string& path) const { return json::parse(client().Get("/_sandbox/" + path)->body); }

 private:
  Console console_;
  std::unique_ptr<Sandbox> app_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(Quota, WindowsFollowEachOtherAndTheRefusalSaysWhenTheNextBegins) {
  using std::chrono::milliseconds;
  Quota quota(2, std::chrono::seconds(10));
  const Quota::Clock::time_point t0{std::chrono::hours(1)};
  EXPECT_EQ(quota.take(t0), std::nullopt);
  EXPECT_EQ(quota.take(t0 + milliseconds(100)), std::nullopt);
  EXPECT_EQ(quota.take(t0 + milliseconds(200)), 10);  // 9.8 s left, in whole seconds up
  EXPECT_EQ(quota.take(t0 + milliseconds(9800)), 1);
  EXPECT_EQ(quota.take(t0 + milliseconds(9999)), 1);  // never 0: the refused request would come straight back
  EXPECT_EQ(quota.take(t0 + milliseconds(10'000)), std::nullopt);  // a new window
  EXPECT_EQ(quota.take(t0 + milliseconds(35'000)), std::nullopt);  // windows go on while idle: [30 s, 40 s)
  EXPECT_EQ(quota.take(t0 + milliseconds(36'000)), std::nullopt);
  EXPECT_EQ(quota.take(t0 + milliseconds(36'500)), 4);
  Quota none;
  EXPECT_FALSE(none.enabled());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(none.take(t0), std::nullopt);
}

TEST(SandboxLimits, AteraOverItsQuotaAnswers429WithRetryAfterAndAppliesNothing) {
  SandboxSettings settings;
  settings.ateraRate = {3, 600};  // a window far longer than the test
  LimitedSandbox sandbox(settings);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sandbox.atera("GET", "customers?page=1&itemsInPage=50")->status, 200);
  const auto before = sandbox.control("state?sections=changes")["changes"];
  auto refused = sandbox.atera("POST", "customers", R"({"CustomerName":"Nouveau"})");
  ASSERT_EQ(refused->status, 429);
  const int retryAfter = std::stoi(refused->get_header_value("Retry-After"));
  EXPECT_GE(retryAfter, 590);
  EXPECT_LE(retryAfter, 600);
  EXPECT_TRUE(json::parse(refused->body).contains("Message"));
  EXPECT_EQ(sandbox.control("state?sections=changes")["changes"], before) << "nothing created";
  // Salesforce and Teams are not Atera's quota.
  const std::string query =
      "/services/data/v51.0/query?q=" + httplib::detail::encode_query_param("SELECT Id FROM Account");
  EXPECT_EQ(sandbox.client().Get(query, {{"Authorization", "Bearer " + sandbox.token()}})->status, 200);
  const json stats = sandbox.control("stats");
  EXPECT_EQ(stats["refused"]["quota"], 1);
  EXPECT_EQ(stats["requests"]["atera.customers.create"], 1);  // refused requests count in their kind
}

TEST(SandboxLimits, TheOrgsAllowanceOnceSpentRefusesEveryRestCall) {
  SandboxSettings settings;
  settings.salesforceUsage = std::pair<std::int64_t, std::int64_t>{14998, 15000};
  LimitedSandbox sandbox(settings);
  const httplib::Headers bearer = {{"Authorization", "Bearer " + sandbox.token()}};
  const std::string query =
      "/services/data/v51.0/query?q=" + httplib::detail::encode_query_param("SELECT Id FROM Account");
  static const struct {
    int status;
    const char* usage;
  } answers[] = {{200, "api-usage=14999/15000"},
                 {200, "api-usage=15000/15000"},
                 {403, "api-usage=15000/15000"},
                 {403, "api-usage=15000/15000"}};
  for (const auto& expected : answers) {
    auto res = sandbox.client().Get(query, bearer);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, expected.status);
    EXPECT_EQ(res->get_header_value("Sforce-Limit-Info"), expected.usage);
    if (expected.status == 403) {
      EXPECT_EQ(json::parse(res->body),
                json::parse(
                    R"([{"message":"TotalRequests Limit exceeded.","errorCode":"REQUEST_LIMIT_EXCEEDED"}])"));
    }
  }
}

TEST(SandboxLimits, TheUsageHeaderTakesTheFormItIsGiven) {
  SandboxSettings settings;
  settings.salesforceUsage = std::pair<std::int64_t, std::int64_t>{4999, 5000};
  settings.salesforceLimitInfo = "api-usage={used}/{limit}; per-app-api-usage=17/250(appName=larkbridge)";
  LimitedSandbox sandbox(settings);
  const httplib::Headers bearer = {{"Authorization", "Bearer " + sandbox.token()}};
  const std::string query =
      "/services/data/v51.0/query?q=" + httplib::detail::encode_query_param("SELECT Id FROM Account");
  for (const int status : {200, 403}) {  // the refusal carries it too
    auto res = sandbox.client().Get(query, bearer);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->get_header_value("Sforce-Limit-Info"),
              "api-usage=5000/5000; per-app-api-usage=17/250(appName=larkbridge)");
  }

  // The option: any header value on one line.
  const auto parsed = [](const std::string& value) {
    const char* args[] = {"--sf-limit-info", value.c_str()};
    return parseOptions(std::span<char* const>(const_cast<char* const*>(args), 2));
  };
  for (const std::string form :
       {"api-usage=5/0", "api-usage={used}/{limit}; per-app-api-usage=1/2(appName=x)"}) {
    const auto options = parsed(form);
    ASSERT_TRUE(options) << form;
    EXPECT_EQ(options->salesforceLimitInfo, form);
  }
  for (const std::string bad : {"", "api-usage=1/2\r\nX-Other: y"}) EXPECT_FALSE(parsed(bad)) << bad;
}

// The statuses of 40 listing requests to a sandbox with this share of faults.
std::vector<int> statusesUnder(const SandboxSettings& settings, const json& rules = json::array()) {
  LimitedSandbox sandbox(settings);
  if (!rules.empty()) sandbox.client().Post("/_sandbox/faults", rules.dump(), "application/json");
  std::vector<int> statuses;
  for (int i = 0; i < 40; ++i)
    statuses.push_back(sandbox.atera("GET", "customers?page=1&itemsInPage=50")->status);
  return statuses;
}

TEST(SandboxLimits, FlakyAnswersASeededShareWith503) {
  SandboxSettings settings;
  settings.flaky = {30, 7};
  const auto first = statusesUnder(settings);
  EXPECT_EQ(first, statusesUnder(settings)) << "the same seed gives the same requests";
  const auto faulted = std::count(first.begin(), first.end(), 503);
  EXPECT_EQ(faulted + std::count(first.begin(), first.end(), 200), 40);
  EXPECT_GT(faulted, 3);
  EXPECT_LT(faulted, 25);
  settings.flaky = {30, 8};
  EXPECT_NE(first, statusesUnder(settings)) << "another seed, other requests";

  // A creation answered 503 is not applied.
  settings.flaky = {100, 1};
  LimitedSandbox sandbox(settings);
  EXPECT_EQ(sandbox.atera("POST", "customers", R"({"CustomerName":"Nouveau"})")->status, 503);
  settings.flaky = {0, 1};
  EXPECT_EQ(sandbox.control("state?sections=changes")["changes"]["atera.customers.created"], 0);
  EXPECT_EQ(sandbox.control("stats")["refused"]["flaky"], 1);
}

TEST(SandboxLimits, AFaultRuleMayTakeASeededShareOfItsRequests) {
  const json rules = json::parse(
      R"([{"endpoint":"atera.customers.list","mode":"status","status":503,"percent":25,"seed":3}])");
  const auto first = statusesUnder(SandboxSettings{}, rules);
  EXPECT_EQ(first, statusesUnder(SandboxSettings{}, rules));
  const auto faulted = std::count(first.begin(), first.end(), 503);
  EXPECT_GT(faulted, 2);
  EXPECT_LT(faulted, 20);
  for (const char* bad : {R"([{"endpoint":"*","mode":"status","percent":0}])",
                          R"([{"endpoint":"*","mode":"status","percent":101}])",
                          R"([{"endpoint":"*","mode":"status","percent":5,"seed":-1}])"}) {
    EXPECT_FALSE(parseFaultRules(bad)) << bad;
  }
}

TEST(SandboxLimits, TheOptionsAreReadAndRefusedByTheirForms) {
  EXPECT_EQ(parseRate("500/10"), (std::pair<std::int64_t, std::int64_t>{500, 10}));
  for (const char* bad : {"500", "0/10", "500/0", "500/10s", "/10", "a/b"})
    EXPECT_FALSE(parseRate(bad)) << bad;
  EXPECT_EQ(parseFlaky("5"), (std::pair<double, std::uint64_t>{5, 1}));
  EXPECT_EQ(parseFlaky("2.5:42"), (std::pair<double, std::uint64_t>{2.5, 42}));
  for (const char* bad : {"", "101", "-1", "5:", "5:x", "five"}) EXPECT_FALSE(parseFlaky(bad)) << bad;
}

}  // namespace
}  // namespace sandbox
