// The HTTP layer's limits on the wire: which answers and faults send a request again, how
// long each wait is asked to be, and what a refused wait leaves. The waits are the test's
// own and take no time; the policies' arithmetic is checked beside them.
#include "common/http_retry.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/http.hpp"
#include "common/http_counts.hpp"
#include "common/http_pacing.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/raw_server.hpp"
#include "support/matchers.hpp"

namespace common::http {
namespace {

using std::chrono::milliseconds;

// Waits that take no time: each asked-for wait is noted and ends as `outcome` says.
class NotedWaits final : public Waits {
 public:
  WaitOutcome wait(milliseconds duration) override {
    asked.push_back(duration);
    return outcome;
  }
  std::vector<milliseconds> asked;
  WaitOutcome outcome = WaitOutcome::Waited;
};

Request get(std::string url) {
  return {.method = "GET", .url = std::move(url), .headers = {}, .body = std::nullopt};
}

// A client with `retries`, the backoff at its ceiling (draw 1.0), the test's waits, and a
// service name of the test's own, so that its counts are its own.
Limits limitsOf(NotedWaits& waits, int retries, std::string service) {
  Limits limits = limitsFor(std::move(service));
  limits.retries = retries;
  limits.backoff.draw = [] { return 1.0; };
  limits.waits = &waits;
  return limits;
}

// Answers `status` to the first `failures` requests of a path, then 200 "done".
void failFirst(fakes::FakeServer& server, const std::string& method, int status, int failures) {
  auto count = std::make_shared<std::atomic<int>>(0);
  server.on(method, "/r", [=](const httplib::Request&, httplib::Response& res) {
    if (count->fetch_add(1) < failures) {
      res.status = status;
      res.set_content("busy", "text/plain");
      return;
    }
    res.set_content("done", "text/plain");
  });
}

TEST(HttpRetry, ThrottledAnyRequestGoesAgainTransientFaultsOnlyWhenSafeToRepeat) {
  static const struct {
    const char* method;
    bool safeToRepeat;
    int status;
    bool again;
  } cases[] = {
      {"POST", false, 429, true},  // a creation answered 429 was not applied
      {"POST", false, 503, false}, {"POST", false, 502, false}, {"POST", true, 502, true},
      {"POST", true, 503, true},   {"PUT", true, 504, true},    {"PATCH", true, 503, true},
      {"GET", false, 503, true},  // every GET is safe to repeat
      {"GET", false, 500, false},  {"GET", false, 404, false},  {"PATCH", true, 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} answered {}", c.method, c.safeToRepeat ? "safe" : "unsafe", c.status));
    fakes::FakeServer server;
    failFirst(server, c.method, c.status, 1);
    NotedWaits waits;
    Client client(limitsOf(waits, 4, "retry-table"));
    Request request{.method = c.method, .url = server.url() + "/r", .headers = {}, .body = std::nullopt};
    if (std::string_view(c.method) != "GET") request.body = R"({"a":1})";
    request.safeToRepeat = c.safeToRepeat;
    auto response = client.send(request);
    ASSERT_THAT(response, testsupport::IsOk());
    const auto requests = server.requests();
    if (c.again) {
      EXPECT_EQ(response->status, 200);
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].method, c.method);
      EXPECT_EQ(requests[1].body, requests[0].body) << "the same request goes again, body and all";
      EXPECT_EQ(waits.asked, std::vector<milliseconds>{milliseconds(1000)});
    } else {
      EXPECT_EQ(response->status, c.status);
      EXPECT_EQ(requests.size(), 1u);
      EXPECT_TRUE(waits.asked.empty());
    }
  }
}

TEST(HttpRetry, TriesAreBoundedAndWaitsDoubleFromTheBackoff) {
  static const struct {
    int retries;
    std::size_t sends;
    std::vector<milliseconds> waits;
  } cases[] = {
      {0, 1, {}},
      {1, 2, {milliseconds(1000)}},
      {4, 5, {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} retries", c.retries));
    fakes::FakeServer server;
    failFirst(server, "GET", 503, 100);
    NotedWaits waits;
    Client client(limitsOf(waits, c.retries, "retry-bound"));
    auto response = client.send(get(server.url() + "/r"));
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->status, 503) << "the last answer stands once the tries are spent";
    EXPECT_EQ(response->body, "busy");
    EXPECT_EQ(server.requests().size(), c.sends);
    EXPECT_EQ(waits.asked, c.waits);
  }
}

TEST(HttpRetry, RetriesDefaultToTheSettingWhichStartsAtNone) {
  fakes::FakeServer server;
  failFirst(server, "GET", 429, 1);
  NotedWaits waits;
  Limits limits = limitsOf(waits, 0, "retry-setting");
  limits.retries.reset();
  Client client(std::move(limits));
  ASSERT_EQ(Retries, 0);
  auto first = client.send(get(server.url() + "/r"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 429);
  Retries = 2;
  failFirst(server, "GET", 429, 1);
  auto second = client.send(get(server.url() + "/r"));
  Retries = 0;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpRetry, RetryAfterSetsTheWaitInEitherForm) {
  // An HTTP date a minute and a half ahead of now, in the IMF-fixdate form.
  const std::time_t ahead = std::time(nullptr) + 90;
  std::tm tm{};
  gmtime_r(&ahead, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  static const struct {
    const char* name;
    std::string value;
    milliseconds least, most;
  } cases[] = {
      {"delta-seconds", "7", milliseconds(7000), milliseconds(7000)},
      {"zero", "0", milliseconds(0), milliseconds(0)},
      {"an HTTP date", date, milliseconds(88'000), milliseconds(90'000)},
      {"a date past", "Sun, 06 Nov 1994 08:49:37 GMT", milliseconds(0), milliseconds(0)},
      {"unreadable: the backoff's", "soon", milliseconds(1000), milliseconds(1000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeServer server;
    auto count = std::make_shared<int>(0);
    server.on("POST", "/r", [=, value = c.value](const httplib::Request&, httplib::Response& res) {
      if ((*count)++ == 0) {
        res.status = 429;
        res.set_header("Retry-After", value);
      }
    });
    NotedWaits waits;
    Client client(limitsOf(waits, 1, "retry-after"));
    auto response = client.send({.method = "POST", .url = server.url() + "/r", .headers = {}, .body = "{}"});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(waits.asked.size(), 1u);
    EXPECT_GE(waits.asked[0], c.least);
    EXPECT_LE(waits.asked[0], c.most);
  }
}

TEST(HttpRetry, AWaitLongerThanTheLongestIsNotMadeAndTheAnswerSaysSo) {
  const std::time_t ahead = std::time(nullptr) + 2 * 3600;
  std::tm tm{};
  gmtime_r(&ahead, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  static const struct {
    const char* name;
    int status;
    bool safe;
    int retries;
    std::string retryAfter;
    bool again;
    bool refused;  // the answer stands because of its wait
  } cases[] = {
      {"429 asking for the longest wait", 429, false, 2, "900", true, false},
      {"429 asking for a second more", 429, false, 2, "901", false, true},
      {"429 asking for a day", 429, false, 2, "86400", false, true},
      {"429 asking for two hours by date", 429, false, 2, date, false, true},
      {"503 of a safe request asking for a day", 503, true, 2, "86400", false, true},
      // Final anyway: nothing was refused for its wait.
      {"503 of a creation asking for a day", 503, false, 2, "86400", false, false},
      {"429 without retries asking for a day", 429, false, 0, "86400", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeServer server;
    auto count = std::make_shared<int>(0);
    server.on("POST", "/r",
              [=, value = c.retryAfter, status = c.status](const httplib::Request&, httplib::Response& res) {
                if ((*count)++ == 0) {
                  res.status = status;
                  res.set_header("Retry-After", value);
                }
              });
    NotedWaits waits;
    Client client(limitsOf(waits, c.retries, "retry-longest"));
    Request request{.method = "POST", .url = server.url() + "/r", .headers = {}, .body = "{}"};
    request.safeToRepeat = c.safe;
    auto response = client.send(request);
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(server.requests().size(), c.again ? 2u : 1u);
    EXPECT_EQ(response->status, c.again ? 200 : c.status);
    const std::vector<milliseconds> asked =
        c.again ? std::vector<milliseconds>{milliseconds(900'000)} : std::vector<milliseconds>{};
    EXPECT_EQ(waits.asked, asked);
    EXPECT_EQ(response->refusedWait.has_value(), c.refused);
    EXPECT_EQ(refusedWaitNote(*response).empty(), !c.refused);
  }

  // The note names the wait asked for and the longest one.
  Response dayLong;
  dayLong.refusedWait = std::chrono::hours(24);
  EXPECT_EQ(refusedWaitNote(dayLong),
            " (the service asked to wait 24h0m0s before another try, more than the longest wait of 15m0s)");

  // Of a batch, only the request asked to wait too long stands; the other goes again.
  fakes::FakeServer server;
  auto count = std::make_shared<std::atomic<int>>(0);
  server.on("GET", "/b/[0-9]", [=](const httplib::Request& req, httplib::Response& res) {
    if (count->fetch_add(1) < 2) {
      res.status = 429;
      res.set_header("Retry-After", req.path == "/b/1" ? "86400" : "3");
    }
  });
  NotedWaits waits;
  Client client(limitsOf(waits, 2, "retry-longest-batch"));
  const std::vector<Request> batch = {get(server.url() + "/b/1"), get(server.url() + "/b/2")};
  const auto answers = client.sendAll(batch);
  ASSERT_TRUE(answers[0] && answers[1]);
  EXPECT_EQ(answers[0]->status, 429);
  EXPECT_EQ(answers[0]->refusedWait, std::optional<milliseconds>(milliseconds(86'400'000)));
  EXPECT_EQ(answers[1]->status, 200);
  EXPECT_FALSE(answers[1]->refusedWait);
  EXPECT_EQ(waits.asked, std::vector<milliseconds>{milliseconds(3000)});
}

TEST(HttpRetry, LostConnectionsGoAgainOnlyWhenSafeToRepeat) {
  // The first request of each connection gets its head read and the connection closed
  // without an answer; the next one is answered.
  std::atomic<int> seen{0};
  fakes::RawServer broken([&](const fakes::RawRequest&) {
    if (seen.fetch_add(1) == 0) return fakes::RawReply{"", true};
    return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  });
  for (const bool safe : {false, true}) {
    SCOPED_TRACE(safe ? "safe to repeat" : "a creation");
    seen = 0;
    NotedWaits waits;
    Client client(limitsOf(waits, 3, "retry-broken"));
    Request request{.method = "POST", .url = broken.url() + "/c", .headers = {}, .body = "{}"};
    request.safeToRepeat = safe;
    auto response = client.send(request);
    if (safe) {
      ASSERT_THAT(response, testsupport::IsOk());
      EXPECT_EQ(response->body, "ok");
      EXPECT_EQ(seen.load(), 2);
    } else {
      EXPECT_FALSE(response);
      EXPECT_EQ(seen.load(), 1);
    }
  }
  // Nothing listens: a refused connection, tried once more per retry when safe.
  NotedWaits waits;
  Client client(limitsOf(waits, 2, "retry-refused"));
  const std::string nowhere = fmt::format("http://127.0.0.1:{}/x", fakes::unusedPort());
  EXPECT_FALSE(client.send(get(nowhere)));
  EXPECT_EQ(waits.asked.size(), 2u);
  waits.asked.clear();
  EXPECT_FALSE(client.send({.method = "POST", .url = nowhere, .headers = {}, .body = "{}"}));
  EXPECT_TRUE(waits.asked.empty());
}

// curl's own re-send: a request on a reused connection that closes or resets before any byte
// of the answer goes again on a new one, below the retry policy. A creation must not.
TEST(HttpRetry, ACreationIsSentOnceWhenItsKeptAliveConnectionDiesUnanswered) {
  static const struct {
    const char* name;
    bool safe;
    bool reset;
  } cases[] = {
      {"a creation, connection closed", false, false},
      {"a creation, connection reset", false, true},
      {"an update, connection closed", true, false},
      {"an update, connection reset", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first POST is read, then its connection dropped without an answer.
    std::atomic<int> posts{0};
    fakes::RawServer server([&](const fakes::RawRequest& request) {
      if (request.head.starts_with("POST ") && posts.fetch_add(1) == 0) {
        return fakes::RawReply{"", true, c.reset};
      }
      return fakes::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    });
    NotedWaits waits;
    Client client(limitsOf(waits, 3, "retry-reused"));
    ASSERT_TRUE(client.send(get(server.url() + "/before")));
    Request write{.method = "POST", .url = server.url() + "/c", .headers = {}, .body = R"({"Name":"A"})"};
    write.safeToRepeat = c.safe;
    auto written = client.send(write);
    ASSERT_TRUE(client.send(get(server.url() + "/after")));

    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front().connection, 1);
    if (c.safe) {
      // Sent again (by curl or the retry policy) on a new connection, which the next
      // request then reuses.
      ASSERT_THAT(written, testsupport::IsOk());
      EXPECT_EQ(written->body, "ok");
      EXPECT_EQ(posts.load(), 2);
      ASSERT_EQ(requests.size(), 4u);
      EXPECT_EQ(requests[1].connection, 1) << "a request safe to repeat reuses the connection";
      EXPECT_EQ(requests[3].connection, requests[2].connection);
      EXPECT_EQ(server.connections(), 2);
    } else {
      ASSERT_FALSE(written);
      const auto* step = written.error().payload<FailedStep>();
      ASSERT_NE(step, nullptr);
      EXPECT_EQ(*step, FailedStep::Send) << written.error().message();
      EXPECT_EQ(posts.load(), 1) << "the creation went twice";
      ASSERT_EQ(requests.size(), 3u);
      EXPECT_EQ(requests[1].connection, 2) << "the creation goes on a connection of its own";
      EXPECT_EQ(requests[2].connection, 1) << "the first connection is still reused";
      EXPECT_EQ(server.connections(), 2) << "and leaves it to no later request";
      EXPECT_TRUE(waits.asked.empty());
    }
  }
}

bool saysStop(const Response& response) { return response.body == "stop"; }

TEST(HttpRetry, AStoppedWaitOrAFinalAnswerLeavesTheLastAnswer) {
  fakes::FakeServer server;
  server.reply("GET", "/r", 429, "stop", "text/plain");
  NotedWaits stopped;
  stopped.outcome = WaitOutcome::Stopped;
  Client client(limitsOf(stopped, 4, "retry-stopped"));
  auto response = client.send(get(server.url() + "/r"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 429);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(stopped.asked.size(), 1u);

  NotedWaits waits;
  Client caller(limitsOf(waits, 4, "retry-final"));
  Request request = get(server.url() + "/r");
  request.finalAnswer = &saysStop;
  response = caller.send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 429);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(waits.asked.empty());
}

// Paced requests sent together take their turns one after another (one a minute here): the
// first goes at once, and the others, waiting for theirs, are kept from going by a stop or
// ended with the ones in flight by an abort, at once rather than at their turns.
TEST(HttpRetry, PacedRequestsWaitingForTheirTurnsAreStoppedAndAbortedAtOnce) {
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "stop");
    fakes::FakeServer server;
    server.on("GET", "/p/[0-9]", [&](const httplib::Request&, httplib::Response& res) {
      if (abort) abortInFlight();
      res.set_content("read", "text/plain");
    });
    NotedWaits waits;
    waits.outcome = abort ? WaitOutcome::Waited : WaitOutcome::Stopped;
    Limits limits = limitsOf(waits, 0, abort ? "paced-abort" : "paced-stop");
    limits.perMinute = 1;
    Client client(std::move(limits));
    std::vector<Request> batch;
    for (int n = 1; n <= 3; ++n) batch.push_back(get(fmt::format("{}/p/{}", server.url(), n)));
    const auto answers = client.sendAll(batch);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(server.requests().size(), 1u);
    // The one in flight at the abort may have had its whole answer already.
    if (!abort) {
      ASSERT_TRUE(answers[0]);
      EXPECT_EQ(answers[0]->body, "read");
    }
    for (std::size_t i = 1; i < answers.size(); ++i) {
      ASSERT_FALSE(answers[i]);
      EXPECT_EQ(answers[i].error().message(),
                abort ? "request aborted" : "request not sent: the run is stopping");
    }
  }
}

TEST(HttpRetry, OnlyTheRequestsOfABatchThatNeedItGoAgainAfterOneWait) {
  fakes::FakeServer server;
  auto count = std::make_shared<std::atomic<int>>(0);
  server.on("PATCH", "/b/[0-9]", [=](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/b/2" && count->fetch_add(1) == 0) {
      res.status = 503;
      res.set_header("Retry-After", "3");
      return;
    }
    if (req.path == "/b/3") res.status = 500;
    res.set_content(req.path, "text/plain");
  });
  NotedWaits waits;
  Client client(limitsOf(waits, 4, "retry-batch"));
  std::vector<Request> batch;
  for (int n = 1; n <= 3; ++n) {
    batch.push_back(
        {.method = "PATCH", .url = fmt::format("{}/b/{}", server.url(), n), .headers = {}, .body = "{}"});
    batch.back().safeToRepeat = true;
  }
  const auto answers = client.sendAll(batch);
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) ASSERT_TRUE(answer);
  EXPECT_EQ(answers[0]->body, "/b/1");
  EXPECT_EQ(answers[1]->status, 200);
  EXPECT_EQ(answers[1]->body, "/b/2");
  EXPECT_EQ(answers[2]->status, 500);
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(waits.asked, std::vector<milliseconds>{milliseconds(3000)});
}

// Waits on a clock of the test's own: each wait moves the clock on by its length, and takes
// no time.
class ClockedWaits final : public Waits {
 public:
  WaitOutcome wait(milliseconds duration) override {
    asked.push_back(duration);
    now += duration;
    return outcome;
  }
  Limits limits(int retries, milliseconds budget, RetryOn on = RetryOn::TransientFaults) {
    Limits limits = limitsFor("retry-budget");
    limits.retries = retries;
    limits.backoff.draw = [] { return 1.0; };
    limits.waits = this;
    limits.retryOn = on;
    limits.budget = budget;
    limits.clock = [this] { return now; };
    return limits;
  }
  TimeBudget::Clock::time_point now{};
  std::vector<milliseconds> asked;
  WaitOutcome outcome = WaitOutcome::Waited;
};

TEST(HttpRetry, TheTimeBudgetCountsFromTheFirstTryAndLeavesTimeForEachTry) {
  using std::chrono::seconds;
  const TimeBudget::Clock::time_point start{};
  static const struct {
    milliseconds budget;
    milliseconds at;  // since the first try
    milliseconds wait;
    milliseconds left;
    bool allowed;  // the wait leaves time for a try after it
  } cases[] = {
      {seconds(10), seconds(0), seconds(1), seconds(10), true},
      {seconds(10), seconds(3), seconds(4), seconds(7), true},
      {seconds(10), seconds(3), seconds(7), seconds(7), false},  // it would end as the budget does
      {seconds(10), milliseconds(9999), seconds(0), milliseconds(1), true},
      {seconds(10), seconds(10), seconds(0), milliseconds(1), false},  // spent: a try still has 1 ms
      {seconds(10), seconds(12), seconds(0), milliseconds(1), false},
      {seconds(0), seconds(12), std::chrono::hours(1), seconds(0), true},  // no budget: no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        fmt::format("budget {} ms, at {} ms, wait {} ms", c.budget.count(), c.at.count(), c.wait.count()));
    const TimeBudget budget(c.budget, start);
    EXPECT_EQ(budget.left(start + c.at), c.left);
    EXPECT_EQ(budget.allows(c.wait, start + c.at), c.allowed);
  }
}

// A budget ends the tries before the retries do: a wait that would spend it is not made.
TEST(HttpRetry, NoWaitIsMadeThatWouldSpendTheBudget) {
  using std::chrono::seconds;
  static const struct {
    milliseconds budget;
    std::size_t sends;
    std::vector<milliseconds> waits;
  } cases[] = {
      {seconds(0), 5, {seconds(1), seconds(2), seconds(4), seconds(8)}},  // no budget
      {seconds(60), 5, {seconds(1), seconds(2), seconds(4), seconds(8)}},
      {seconds(10), 4, {seconds(1), seconds(2), seconds(4)}},  // 8 s more would end at 15 s
      {seconds(7), 3, {seconds(1), seconds(2)}},               // 4 s more would end at 7 s
      {milliseconds(500), 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("budget {} ms", c.budget.count()));
    fakes::FakeServer server;
    failFirst(server, "GET", 503, 100);
    ClockedWaits waits;
    Client client(waits.limits(4, c.budget));
    auto response = client.send(get(server.url() + "/r"));
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->status, 503) << "the last answer stands";
    EXPECT_EQ(server.requests().size(), c.sends);
    EXPECT_EQ(waits.asked, c.waits);
  }
}

// A monitor's rule: a request safe to repeat goes again at once after any 5xx or any failure
// to get an answer, even when the run is stopping; any other answer is final.
TEST(HttpRetry, AnyFailureAtOnceGoesAgainAfterA5xxOrAFaultWithoutAWait) {
  static const struct {
    const char* method;
    bool safeToRepeat;
    int status;
    bool again;
  } cases[] = {
      {"GET", false, 500, true},  {"GET", false, 501, true},  {"POST", true, 502, true},
      {"POST", true, 503, true},  {"POST", true, 500, true},  {"POST", false, 500, false},
      {"GET", false, 429, false}, {"GET", false, 404, false}, {"POST", true, 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} answered {}", c.method, c.safeToRepeat ? "safe" : "unsafe", c.status));
    fakes::FakeServer server;
    failFirst(server, c.method, c.status, 1);
    ClockedWaits waits;
    waits.outcome = WaitOutcome::Stopped;  // a wait would end the tries: none is made
    Client client(waits.limits(1, std::chrono::seconds(10), RetryOn::AnyFailureAtOnce));
    Request request{.method = c.method, .url = server.url() + "/r", .headers = {}, .body = std::nullopt};
    if (std::string_view(c.method) != "GET") request.body = "x";
    request.safeToRepeat = c.safeToRepeat;
    auto response = client.send(request);
    ASSERT_THAT(response, testsupport::IsOk());
    EXPECT_EQ(response->status, c.again ? 200 : c.status);
    EXPECT_EQ(server.requests().size(), c.again ? 2u : 1u);
    EXPECT_TRUE(waits.asked.empty());
  }
  // A connection closed without an answer goes again too, and a second failure stands.
  std::atomic<int> seen{0};
  fakes::RawServer broken([&](const fakes::RawRequest&) {
    seen.fetch_add(1);
    return fakes::RawReply{"", true};
  });
  ClockedWaits waits;
  Client client(waits.limits(1, std::chrono::seconds(10), RetryOn::AnyFailureAtOnce));
  Request request{.method = "POST", .url = broken.url() + "/p", .headers = {}, .body = "x"};
  request.safeToRepeat = true;
  EXPECT_FALSE(client.send(request));
  EXPECT_EQ(seen.load(), 2);
  EXPECT_TRUE(waits.asked.empty());
}

// Each try is given what is left of the budget as its time limit: a try that takes it all
// fails as a time-out, and no try follows it.
TEST(HttpRetry, ATryIsGivenWhatIsLeftOfTheBudget) {
  std::atomic<int> seen{0};
  std::promise<void> released;
  std::shared_future<void> release = released.get_future().share();
  fakes::RawServer silent([&](const fakes::RawRequest&) {
    seen.fetch_add(1);
    release.wait();  // no answer until the test is done
    return fakes::RawReply{"", true};
  });
  Limits limits;
  limits.retries = 1;
  limits.retryOn = RetryOn::AnyFailureAtOnce;
  limits.budget = milliseconds(200);
  Client client(std::move(limits));
  const auto response = client.send(get(silent.url() + "/p"));
  released.set_value();
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().message().find("Timeout"), std::string::npos) << response.error().message();
  EXPECT_EQ(seen.load(), 1);
}

TEST(HttpRetry, CountsAreKeptPerServiceAndSaidInOneLine) {
  fakes::FakeServer server;
  failFirst(server, "GET", 429, 2);
  NotedWaits waits;
  Client client(limitsOf(waits, 4, "Counted"));
  ASSERT_TRUE(client.send(get(server.url() + "/r")));
  failFirst(server, "GET", 503, 1);
  ASSERT_TRUE(client.send(get(server.url() + "/r")));
  const auto all = serviceCounts();
  const auto it = std::find_if(all.begin(), all.end(), [](const auto& c) { return c.service == "Counted"; });
  ASSERT_NE(it, all.end());
  EXPECT_EQ(it->throttled, 2);
  EXPECT_EQ(it->throttleWait, milliseconds(3000));
  EXPECT_EQ(it->retries.at(RetryReason::Throttled), 2);
  EXPECT_EQ(it->retries.at(RetryReason::Unavailable), 1);
  EXPECT_EQ(countsLine(*it),
            "Counted asked to slow down 2 times (waited 3s in all); 1 request retried after 503");

  ServiceCounts atera{.service = "Atera",
                      .throttled = 37,
                      .throttleWait = milliseconds(112'400),
                      .pacingWait = {},
                      .retries = {{RetryReason::Throttled, 37}, {RetryReason::Unavailable, 4}}};
  EXPECT_EQ(countsLine(atera),
            "Atera asked to slow down 37 times (waited 1m52s in all); 4 requests retried after 503");
  ServiceCounts salesforce{.service = "Salesforce",
                           .throttled = 0,
                           .throttleWait = {},
                           .pacingWait = {},
                           .retries = {{RetryReason::Refused, 1}, {RetryReason::TimedOut, 2}}};
  EXPECT_EQ(countsLine(salesforce),
            "Salesforce: 1 request retried after a refused connection; 2 requests retried after a time-out");
  EXPECT_EQ(countsLine(ServiceCounts{
                .service = "Teams", .throttled = 0, .throttleWait = {}, .pacingWait = {}, .retries = {}}),
            "");
}

TEST(Backoff, FullJitterUpToADoublingCeilingCappedAtAMinute) {
  static const struct {
    double draw;
    int retry;
    milliseconds wait;
  } cases[] = {
      {1.0, 1, milliseconds(1000)},   {1.0, 2, milliseconds(2000)},    {1.0, 6, milliseconds(32'000)},
      {1.0, 7, milliseconds(60'000)}, {1.0, 40, milliseconds(60'000)}, {0.5, 3, milliseconds(2000)},
      {0.0, 5, milliseconds(0)},
  };
  for (const auto& c : cases) {
    BackoffPolicy backoff;
    backoff.draw = [&] { return c.draw; };
    EXPECT_EQ(backoff.delay(c.retry), c.wait) << "draw " << c.draw << ", retry " << c.retry;
  }
  BackoffPolicy random;
  for (int retry = 1; retry <= 8; ++retry) {
    const milliseconds wait = random.delay(retry);
    EXPECT_GE(wait, milliseconds(0));
    EXPECT_LE(wait, std::min(milliseconds(1000) * (1 << (retry - 1)), milliseconds(60'000)));
  }
}

TEST(RetryAfter, ReadsDeltaSecondsAndHttpDates) {
  const auto date = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  static const struct {
    const char* value;
    std::optional<milliseconds> wait;
  } cases[] = {
      {"120", milliseconds(120'000)},
      {" 3 ", milliseconds(3000)},
      {"Sun, 06 Nov 1994 08:51:07 GMT", milliseconds(90'000)},
      {"Sunday, 06-Nov-94 08:50:37 GMT", milliseconds(60'000)},  // the obsolete RFC 850 form
      {"Sun, 06 Nov 1994 08:00:00 GMT", milliseconds(0)},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"later", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retryAfter(c.value, date), c.wait) << '"' << c.value << '"';
}

TEST(RetryPolicy, FaultsAreRetriedOnlyWhenSafeToRepeat) {
  const RetryPolicy policy{4};
  static const struct {
    long status;
    TransportFault fault;
    std::optional<RetryReason> safe, unsafe;
  } cases[] = {
      {429, TransportFault::None, RetryReason::Throttled, RetryReason::Throttled},
      {503, TransportFault::None, RetryReason::Unavailable, std::nullopt},
      {504, TransportFault::None, RetryReason::GatewayTimeout, std::nullopt},
      {0, TransportFault::Refused, RetryReason::Refused, std::nullopt},
      {0, TransportFault::Broken, RetryReason::Broken, std::nullopt},
      {0, TransportFault::TimedOut, RetryReason::TimedOut, std::nullopt},
      {0, TransportFault::Other, std::nullopt, std::nullopt},
      {500, TransportFault::None, std::nullopt, std::nullopt},
      {401, TransportFault::None, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.reasonFor(c.status, c.fault, true), c.safe) << c.status;
    EXPECT_EQ(policy.reasonFor(c.status, c.fault, false), c.unsafe) << c.status;
  }
}

TEST(Pacer, SpacesRequestsEvenlyAndSavesNoBurst) {
  using std::chrono::seconds;
  Pacer pacer(60);  // one every 61/60 s: a minute and the margin, shared out
  const std::chrono::nanoseconds every(1'016'666'667);
  const Pacer::Clock::time_point t0{};
  EXPECT_EQ(pacer.reserve(t0 + seconds(100)), seconds(0));
  EXPECT_EQ(pacer.reserve(t0 + seconds(100)), every);
  EXPECT_EQ(pacer.reserve(t0 + seconds(100)), 2 * every);
  EXPECT_EQ(pacer.reserve(t0 + std::chrono::milliseconds(101'500)),
            3 * every - std::chrono::milliseconds(1500));
  // After a long idle moment the next request goes at once, the one after it an interval later.
  EXPECT_EQ(pacer.reserve(t0 + seconds(200)), seconds(0));
  EXPECT_EQ(pacer.reserve(t0 + seconds(200)), every);
  // Five sent together wait five intervals after a lone request, and the next one five after them.
  EXPECT_EQ(pacer.reserve(t0 + seconds(200) + every, 5), 5 * every);
  EXPECT_EQ(pacer.reserve(t0 + seconds(200) + 6 * every), 5 * every);

  Pacer none(0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(none.reserve(t0), seconds(0));
}

// The promise, as the service counts: any perMinute + 1 requests in a row, however they were
// sent (one at a time or together, back to back or after a pause), span a minute and the
// margin, so that no minute at the service holds them all even when they arrive a little
// early or late.
TEST(Pacer, NoMinuteAndItsMarginHoldsMoreThanTheLimit) {
  static const struct {
    std::int64_t perMinute;
    std::int64_t together;            // requests sent together at most
    std::chrono::milliseconds pause;  // every seventh sending comes after this idle time
  } cases[] = {
      {1, 1, std::chrono::milliseconds(0)},       {2, 1, std::chrono::milliseconds(45'000)},
      {60, 1, std::chrono::milliseconds(0)},      {60, 5, std::chrono::milliseconds(0)},
      {60, 5, std::chrono::milliseconds(3'000)},  {700, 5, std::chrono::milliseconds(250)},
      {100'000, 5, std::chrono::milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(
        fmt::format("{} a minute, {} together, pauses of {} ms", c.perMinute, c.together, c.pause.count()));
    Pacer pacer(c.perMinute);
    std::vector<Pacer::Clock::time_point> sent;
    Pacer::Clock::time_point now{};
    const auto wanted = static_cast<std::size_t>(2 * c.perMinute + 7);
    for (std::int64_t n = 0; sent.size() < wanted; ++n) {
      const std::int64_t count = 1 + n % c.together;
      if (n % 7 == 6) now += c.pause;
      now += pacer.reserve(now, count);  // each sending waits for its turn, then goes
      sent.insert(sent.end(), static_cast<std::size_t>(count), now);
    }
    const auto window = static_cast<std::size_t>(c.perMinute);
    for (std::size_t i = 0; i + window < sent.size(); ++i) {
      ASSERT_GE(sent[i + window] - sent[i], std::chrono::minutes(1) + kPacingMargin) << "request " << i;
    }
  }
}

TEST(HttpPacing, AClientWaitsForEachTurnOfItsService) {
  fakes::FakeServer server;
  server.reply("GET", "/r", 200, "ok", "text/plain");
  NotedWaits waits;
  Limits limits = limitsOf(waits, 0, "paced");
  limits.perMinute = 600;  // one every 100 ms
  Client client(std::move(limits));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.send(get(server.url() + "/r")));
  // The first goes at once; each later one waits for its turn (less when the send took time).
  ASSERT_EQ(waits.asked.size(), 2u);
  for (const milliseconds wait : waits.asked) {
    EXPECT_GT(wait, milliseconds(0));
    EXPECT_LE(wait, milliseconds(200));
  }
  EXPECT_EQ(server.requests().size(), 3u);

  NotedWaits refused;
  refused.outcome = WaitOutcome::PastDeadline;
  Limits strict = limitsOf(refused, 0, "paced-refused");
  strict.perMinute = 1;
  Client slow(std::move(strict));
  ASSERT_TRUE(slow.send(get(server.url() + "/r")));
  auto late = slow.send(get(server.url() + "/r"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "request not sent: its turn would come after the run's deadline");
  EXPECT_EQ(server.requests().size(), 4u);
}

// The real clock's waits are process-wide: a stop ends the one going on and every later one,
// so this test is the last user of them in its process (each test runs in a process of its
// own under CTest).
TEST(ClockWaits, TheDeadlineRefusesALongWaitAndAStopEndsOneAtOnce) {
  int refusals = 0;
  setWaitDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(30), [&] { ++refusals; });
  EXPECT_EQ(clockWaits().wait(milliseconds(1)), WaitOutcome::Waited);
  EXPECT_EQ(clockWaits().wait(milliseconds(3'600'000)), WaitOutcome::PastDeadline);
  EXPECT_EQ(refusals, 1);

  WaitOutcome outcome = WaitOutcome::Waited;
  std::thread waiter([&] { outcome = clockWaits().wait(milliseconds(20'000)); });
  std::this_thread::sleep_for(milliseconds(50));
  cancelWaits();
  waiter.join();
  EXPECT_EQ(outcome, WaitOutcome::Stopped);
  EXPECT_EQ(clockWaits().wait(milliseconds(1)), WaitOutcome::Stopped);
}

}  // namespace
}  // namespace common::http
