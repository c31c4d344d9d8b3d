// The legacy connector message's own rule (the request rules both message kinds share are in
// webhook_post_test.cpp): only an answer whose body is exactly "1" counts as delivered.
#include "notifs/teams.hpp"

#include <gtest/gtest.h>

#include "fakes/raw_server.hpp"
#include "notifs/notifs_fixtures.hpp"

namespace {

using TeamsPost = notifstest::CapturedLog;

// An answer cut short is no failure to send: the bytes that arrived count as the body.
TEST_F(TeamsPost, AnswerCutShortCountsWhatArrived) {
  static const struct {
    const char* answer;
    bool accepted;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1 and", false},
  };
  for (const auto& c : cases) {
    fakes::RawServer server([&](const fakes::RawRequest&) { return fakes::RawReply{c.answer, true}; });
    const common::Result<bool> posted =
        notifs::postTeamsMessage({"t", "x"}, server.url() + "/webhookb2/tenant/IncomingWebhook/abc");
    ASSERT_TRUE(posted.has_value()) << c.answer;
    EXPECT_EQ(*posted, c.accepted) << c.answer;
  }
}

}  // namespace
