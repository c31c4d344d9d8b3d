/*
 * Checks atera::GetContacts and atera::Post against the fixture's fake Atera, by what they return,
 * which requests they send and, for one listing test, what they log. The listing tests serve pages
 * of contacts plus an answer for the SalesforceID field of each contact, then look at how the
 * contacts are split into `list` (keyed by link), `unlinked` and `unreadable`. The posting tests
 * start from a shared sample record and follow the two steps of Post: a POST of the record, then a
 * PUT of the link under the number the POST answered. Answers have to be registered before the
 * client call, and recorded requests pile up until clearRequests, so the loops clear them on each
 * pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "atera/contact.hpp"
#include "atera_fixture.hpp"
#include "common/timestamp.hpp"
#include "support/matchers.hpp"

namespace atera_test {
namespace {

using ContactsTest = AteraTest;

std::string contact(int endUserID) {
  return "{\"EndUserID\":" + std::to_string(endUserID) + ",\"Email\":\"c" + std::to_string(endUserID) +
         "@example.com\"}";
}

// The links read one at a time and several at a time give the same lists and the same
// warning lines in the same order: the answers are taken in listing order, whichever came
// first. With 8 in flight, contact 1's answer waits for contact 8's request, so that 8's
// answer comes first (one at a time, 8 would never be asked before 1 is answered).
TEST_F(ContactsTest, LinkReadOutcomesWhateverTheReadsInFlight) {
  // Each row is one contact and the answer to its link read. Rows 4, 5 and 6 are successful reads
  // that give no link: an empty array, null, and an array whose first element is empty, since only
  // the first element counts. Rows 3, 9 and 10 answer 200 with a body that does not decode, which
  // is a failed read just like the 404 of row 2.
  static const struct {
    int endUserID;
    Reply link;
    const char* warning;  // the log line's message, or its start for a decoding failure; "" for none
  } cases[] = {
      {1, {200, R"([{"ValueAsString":"003A"}])"}, ""},
      {2,
       {404, "no such field"},
       "error getting custom field 'SalesforceID' for contact 'c2@example.com': request to "
       "'customvalues/contactfield/2/SalesforceID' returned status code 404: no such field"},
      {3,
       {200, R"({"ValueAsString":"003C"})"},
       "error unmarshalling custom field 'SalesforceID' for contact 'c3@example.com': "},
      {4, {200, "[]"}, ""},
      {5, {200, "null"}, ""},
      {6, {200, R"([{"ValueAsString":""},{"ValueAsString":"003F"}])"}, ""},
      {7,
       {200, R"([{"ItemId":7,"Id":"x7","FieldName":"SalesforceID","ValueAsString":"003G",)"
             R"("ValueAsDecimal":1.5,"ValueAsDateTime":{"any":[1]},"ValueAsBool":true}])"},
       ""},
      {8, {200, R"([{"valueasstring":"003A"}])"}, ""},  // same link as 1: the later one stays
      {9,
       {200, R"([{"ValueAsString":"003I","ItemId":"seven"}])"},
       "error unmarshalling custom field 'SalesforceID' for contact 'c9@example.com': "},
      {10, {200, ""}, "error unmarshalling custom field 'SalesforceID' for contact 'c10@example.com': "},
  };
  std::vector<std::string> items;
  for (const auto& c : cases) {
    items.push_back(contact(c.endUserID));
    fake.reply("GET", "/api/v3/customvalues/contactfield/" + std::to_string(c.endUserID) + "/SalesforceID",
               c.link.status, c.link.body);
  }
  // A single page with totalPages 1, so exactly one listing request is expected before the link
  // reads.
  servePages("contacts", {{200, page(items, 1)}});
  const std::string linkOf1 = "/api/v3/customvalues/contactfield/1/SalesforceID";
  const std::string linkOf8 = "/api/v3/customvalues/contactfield/8/SalesforceID";

  // Ten contacts give ten groups of 1, then groups of 3, 3, 3 and 1, then groups of 8 and 2. Keep
  // 8 last: its handlers capture locals of the loop body by reference and are not unregistered, so
  // a later pass could call them after those locals are gone.
  for (const int concurrency : {1, 3, 8}) {
    SCOPED_TRACE(concurrency);
    fake.clearRequests();
    std::mutex mutex;
    std::condition_variable arrived;
    bool eightAsked = false;
    bool eightFirst = false;
    if (concurrency == 8) {
      fake.on("GET", linkOf8, [&](const httplib::Request&, httplib::Response& res) {
        {
          // The flag is set under the mutex that the waiting handler holds while testing it, so
          // the wake-up cannot be lost. If contact 8 is asked before contact 1, the flag is
          // already true and the other handler does not wait at all.
          const std::lock_guard lock(mutex);
          eightAsked = true;
        }
        arrived.notify_all();
        res.set_content(R"([{"valueasstring":"003A"}])", "application/json");
      });
      fake.on("GET", linkOf1, [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex);
        // wait_for gives up the mutex while it sleeps, which lets the other handler set the flag.
        // It returns the predicate's value, so if contact 8 is not asked within ten seconds,
        // eightFirst stays false and the test fails instead of hanging.
        eightFirst = arrived.wait_for(lock, std::chrono::seconds(10), [&] { return eightAsked; });
        res.set_content(R"([{"ValueAsString":"003A"}])", "application/json");
      });
    }

    // Has to exist before GetContacts runs, or the warnings would go to the previous output.
    LogCapture log;
    auto result = atera::GetContacts(concurrency);
    std::string logged = log.text();
    if (concurrency == 8) {
      const std::lock_guard lock(mutex);  // written by the server's thread
      EXPECT_TRUE(eightFirst) << "contact 8's link was not read while 1's was in flight";
    }

    ASSERT_FALSE(result.err.has_value()) << result.err->message();
    // Two keys account for three contacts, because 1 and 8 share 003A. With three unlinked and
    // four unreadable, that makes the ten listed; contact 1 is simply replaced and appears nowhere
    // else.
    ASSERT_EQ(result.list.size(), 2u);
    // The pass with 8 in flight is the telling one: there contact 8 is answered first, so storing
    // links by arrival would leave contact 1 here.
    EXPECT_EQ(result.list.at("003A").EndUserID, 8);
    EXPECT_EQ(result.list.at("003A").Email, "c8@example.com");
    EXPECT_EQ(result.list.at("003G").EndUserID, 7);
    // The others are kept apart: without a link, and with a link that could not be read.
    const auto numbersOf = [](const std::vector<atera::Contact>& contacts) {
      std::vector<std::int64_t> out;
      for (const auto& c : contacts) out.push_back(c.EndUserID);
      return out;
    };
    EXPECT_EQ(numbersOf(result.unlinked), (std::vector<std::int64_t>{4, 5, 6}));
    EXPECT_EQ(numbersOf(result.unreadable), (std::vector<std::int64_t>{2, 3, 9, 10}));
    EXPECT_EQ(result.unreadable.front().Email, "c2@example.com");

    // The page first, then its links in listing order, `concurrency` at a time: within one
    // group the arrival order is the network's.
    std::vector<std::string> expectedTargets = {"GET /api/v3/contacts?page=1&itemsInPage=50"};
    for (const auto& c : cases) {
      expectedTargets.push_back("GET /api/v3/customvalues/contactfield/" + std::to_string(c.endUserID) +
                                "/SalesforceID");
    }
    std::vector<std::string> sent = targets();
    ASSERT_EQ(sent.size(), expectedTargets.size());
    // Index 0 is the page request, so groups start at 1. Sorting the same ranges on both sides
    // hides the order inside a group, yet a request that slipped into another group still shows.
    // With 3 in flight the eleven targets split into [1,4), [4,7), [7,10) and [10,11); with 1 the
    // sort changes nothing, so the exact order is checked.
    for (std::size_t at = 1; at < sent.size(); at += static_cast<std::size_t>(concurrency)) {
      const auto end = std::min(sent.size(), at + static_cast<std::size_t>(concurrency));
      std::sort(sent.begin() + static_cast<std::ptrdiff_t>(at),
                sent.begin() + static_cast<std::ptrdiff_t>(end));
      std::sort(expectedTargets.begin() + static_cast<std::ptrdiff_t>(at),
                expectedTargets.begin() + static_cast<std::ptrdiff_t>(end));
    }
    EXPECT_EQ(sent, expectedTargets);
    expectAteraHeaders();

    // One warning line per failed link read, in order, and nothing else.
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = logged.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(logged.substr(start, end - start));
    }
    // Advances only for rows that expect a warning, so it pairs the n-th logged line with the n-th
    // failing row. Comparing it with lines.size() after the loop catches surplus lines.
    std::size_t line = 0;
    for (const auto& c : cases) {
      if (std::string(c.warning).empty()) continue;
      SCOPED_TRACE(c.endUserID);
      ASSERT_LT(line, lines.size());
      const std::string& text = lines[line++];
      // Asserted before the substr below, which cuts by the length of a sample prefix; only the
      // length of that sample date matters, not its value.
      ASSERT_TRUE(text.starts_with("[WARN] ")) << text;
      // "[WARN] yyyy/mm/dd hh:mm " precedes the message.
      std::string message = text.substr(std::string("[WARN] 2023/05/22 09:39 ").size());
      // The decoder's own wording is not pinned down, only that some cause follows the prefix. A
      // refused request has a fully known message, so it is compared whole.
      if (c.link.status == 200) {  // the decoder's cause follows
        EXPECT_TRUE(message.starts_with(c.warning) && message.size() > std::string(c.warning).size())
            << message;
      } else {
        EXPECT_EQ(message, c.warning);
      }
    }
    EXPECT_EQ(line, lines.size()) << logged;
  }
}

// Page 2 fails to decode because its EndUserID is text, not a number. The error and the partial
// result come back together: contact 1, whose link was already read, remains in `list`.
TEST_F(ContactsTest, ListingFailureOnPage2KeepsTheContactsOfPage1) {
  fake.reply("GET", "/api/v3/customvalues/contactfield/[0-9]+/SalesforceID", 200,
             R"([{"ValueAsString":"003A"}])");
  servePages("contacts", {{200, page({contact(1)}, 2)}, {200, page({R"({"EndUserID":"2"})"}, 2)}});
  auto result = atera::GetContacts();
  ASSERT_TRUE(result.err.has_value());
  EXPECT_TRUE(result.err->message().starts_with("unmarshalling contacts list: ")) << result.err->message();
  ASSERT_EQ(result.list.size(), 1u);
  EXPECT_EQ(result.list.at("003A").EndUserID, 1);
}

// A stop between two groups of link reads ends the listing there, without error and
// without another request.
TEST_F(ContactsTest, AStopEndsTheLinkReadsBetweenTwoGroups) {
  fake.reply("GET", "/api/v3/customvalues/contactfield/[0-9]+/SalesforceID", 200, "[]");
  servePages("contacts", {{200, page({contact(1), contact(2), contact(3), contact(4), contact(5)}, 1)}});
  int asked = 0;
  // The callback answers true to go on. Its first two calls do so and the third returns false,
  // which stops the run before the third group, that is, before contact 5. That contact is then
  // left out of `unlinked`, since its link was not asked for.
  auto result = atera::GetContacts(2, [&] { return ++asked < 3; });
  EXPECT_FALSE(result.err.has_value());
  EXPECT_EQ(result.unlinked.size(), 4u);
  EXPECT_EQ(fake.requests().size(), 5u);  // the page and two groups of two links
}

class PostContactTest : public AteraTest {
 protected:
  // A record with EndUserID left at 0, which Post treats as a new contact. The ampersand, the
  // accented letter, the +02:00 offset and the unset LastModified are there for the exact body
  // comparison in the first posting test.
  atera::Contact sample() const {
    atera::Contact c;
    c.CustomerID = 12;
    c.CustomerName = "Dupont & Fils";
    c.Firstname = "Zoé";
    c.Lastname = "Martin";
    c.JobTitle = "CFO";
    c.Email = "zoe@example.com";
    c.Phone = "+33 1";
    c.MobilePhone = "+33 6";
    c.IsContactPerson = true;
    c.CreatedOn = common::Timestamp::parseRFC3339("2023-05-22T09:39:12+02:00").value();
    return c;
  }
};

TEST_F(PostContactTest, PostsTheRecordThenWritesTheLinkForTheNewNumber) {
  fake.reply("POST", "/api/v3/contacts", 200, R"({"ActionID":"17","Other":1})");
  fake.reply("PUT", "/api/v3/customvalues/contactfield/17/SalesforceID", 200, "ignored");
  atera::Contact c = sample();
  auto status = atera::Post(c, "0031x00000<&>XYZ");
  ASSERT_THAT(status, testsupport::IsOk());
  // Post takes the number from the text ActionID and writes it back into the caller's record.
  EXPECT_EQ(c.EndUserID, 17);

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v3/contacts");
  EXPECT_EQ(requests[0].body,
            R"({"EndUserID":0,"CustomerID":12,"CustomerName":"Dupont \u0026 Fils","Firstname":"Zoé",)"
            R"("Lastname":"Martin","JobTitle":"CFO","Email":"zoe@example.com","Phone":"+33 1",)"
            R"("MobilePhone":"+33 6","IsContactPerson":true,"InIgnoreMode":false,)"
            R"("CreatedOn":"2023-05-22T09:39:12+02:00","LastModified":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].target, "/api/v3/customvalues/contactfield/17/SalesforceID");
  EXPECT_EQ(requests[1].body, R"({"Value":"0031x00000\u003c\u0026\u003eXYZ"})");
  expectAteraHeaders();
}

// The fake answers 9 to an update of 5, so the test can tell which number is used: the answered
// one wins, both in the link's path and in the record.
TEST_F(PostContactTest, UpdateGoesToContactsSlashIDAndTheLinkToTheAnsweredNumber) {
  fake.reply("POST", "/api/v3/contacts/5", 200, R"({"ActionID":"9"})");
  fake.reply("PUT", "/api/v3/customvalues/contactfield/9/SalesforceID", 200, "");
  atera::Contact c = sample();
  c.EndUserID = 5;
  ASSERT_TRUE(atera::Post(c, "003B"));
  EXPECT_EQ(c.EndUserID, 9);
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/v3/contacts/5",
                                                 "PUT /api/v3/customvalues/contactfield/9/SalesforceID"}));
}

// Two stages can fail, each with its own prefix. An ActionID that is not text, or an answer that
// is not an object, fails while decoding; a missing ActionID or null decodes to empty text and
// fails only in the conversion. The conversion accepts one sign and the largest 64-bit value,
// ...807, but not ...808, nor surrounding spaces.
TEST_F(PostContactTest, ActionIDMustBeTextHoldingADecimalInteger) {
  static const struct {
    const char* answer;
    const char* error;  // "" when the link is written; a prefix otherwise
    std::int64_t endUserID;
  } cases[] = {
      {R"({"ActionID":"17"})", "", 17},
      {R"({"actionid":"+17"})", "", 17},
      {R"({"ActionID":"-3"})", "", -3},
      {R"({"ActionID":"9223372036854775807"})", "", 9223372036854775807},
      {R"({"ActionID":17})", "unmarshalling response from POST contacts: ", 0},
      {R"({"ActionID":true})", "unmarshalling response from POST contacts: ", 0},
      {"", "unmarshalling response from POST contacts: ", 0},
      {"[1]", "unmarshalling response from POST contacts: ", 0},
      {"{}", "converting ActionID to int: ", 0},
      {"null", "converting ActionID to int: ", 0},
      {R"({"ActionID":""})", "converting ActionID to int: ", 0},
      {R"({"ActionID":" 17"})", "converting ActionID to int: ", 0},
      {R"({"ActionID":"17 "})", "converting ActionID to int: ", 0},
      {R"({"ActionID":"1.5"})", "converting ActionID to int: ", 0},
      {R"({"ActionID":"0x11"})", "converting ActionID to int: ", 0},
      {R"({"ActionID":"+-1"})", "converting ActionID to int: ", 0},
      {R"({"ActionID":"9223372036854775808"})", "converting ActionID to int: ", 0},
  };
  // The optional minus sign is needed for the row that answers -3.
  fake.reply("PUT", "/api/v3/customvalues/contactfield/-?[0-9]+/SalesforceID", 200, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fake.clearRequests();
    fake.reply("POST", "/api/v3/contacts", 200, c.answer);
    atera::Contact contact = sample();
    auto status = atera::Post(contact, "003X");
    auto requests = fake.requests();
    if (std::string(c.error).empty()) {
      ASSERT_THAT(status, testsupport::IsOk());
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[1].target,
                "/api/v3/customvalues/contactfield/" + std::to_string(c.endUserID) + "/SalesforceID");
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_TRUE(status.error().message().starts_with(c.error) &&
                  status.error().message().size() > std::string(c.error).size())
          << status.error().message();
      EXPECT_EQ(requests.size(), 1u);  // no PUT
    }
    // In the failing rows this expects 0, the sample's own number: a bad answer leaves the
    // record's number alone.
    EXPECT_EQ(contact.EndUserID, c.endUserID);
  }
}

TEST_F(PostContactTest, FailuresOfTheRequestsAndTheEmptyLink) {
  atera::Contact untouched = sample();
  // Zeroed so that the check below can show the empty link is refused before Post fills in the
  // creation time.
  untouched.CreatedOn = common::Timestamp();
  auto empty = atera::Post(untouched, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "SalesforceID is empty");
  EXPECT_TRUE(untouched.CreatedOn.isZero());
  EXPECT_TRUE(fake.requests().empty());

  atera::Contact unencodable = sample();
  // One second past the last time that RFC 3339's four-digit year can express, so encoding fails
  // and nothing is sent.
  unencodable.CreatedOn = common::Timestamp::fromUnix(253402300800, 0, 0);  // year 10000
  auto encoding = atera::Post(unencodable, "003A");
  ASSERT_FALSE(encoding.has_value());
  EXPECT_TRUE(encoding.error().message().starts_with("marshalling contact for POST: "))
      << encoding.error().message();
  EXPECT_TRUE(fake.requests().empty());

  fake.reply("POST", "/api/v3/contacts/4", 409, "duplicate");
  atera::Contact refused = sample();
  refused.EndUserID = 4;
  auto post = atera::Post(refused, "003A");
  ASSERT_FALSE(post.has_value());
  EXPECT_EQ(post.error().message(), "request to 'contacts/4' returned status code 409: duplicate");
  // A refused POST ends the call, with no PUT for the link.
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clearRequests();
  fake.reply("POST", "/api/v3/contacts", 200, R"({"ActionID":"21"})");
  fake.reply("PUT", "/api/v3/customvalues/contactfield/21/SalesforceID", 500, "no field");
  atera::Contact unlinked = sample();
  auto put = atera::Post(unlinked, "003A");
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().message(),
            "request to 'customvalues/contactfield/21/SalesforceID' returned status code 500: no field");
  // The contact was created although its link failed, so the new number is kept. Posting the same
  // record again would then go to contacts/21 instead of creating a second contact.
  EXPECT_EQ(unlinked.EndUserID, 21);
}

TEST_F(PostContactTest, ANewContactNeedsAnEmailAddressAnUpdateDoesNot) {
  // A number of 0 or below counts as new, and an address of only blanks counts as missing. Number
  // 5 is an update and goes out with an empty address.
  static const struct {
    std::int64_t endUserID;
    const char* email;
    bool sent;
  } cases[] = {
      {0, "", false}, {0, " \t", false}, {-1, "", false}, {0, "zoe@example.com", true}, {5, "", true},
  };
  // The optional /5 lets one answer serve both the creation and the update.
  fake.reply("POST", "/api/v3/contacts(/5)?", 200, R"({"ActionID":"5"})");
  fake.reply("PUT", "/api/v3/customvalues/contactfield/5/SalesforceID", 200, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.endUserID) + " '" + c.email + "'");
    fake.clearRequests();
    atera::Contact contact = sample();
    contact.EndUserID = c.endUserID;
    contact.Email = c.email;
    contact.CreatedOn = common::Timestamp();
    auto status = atera::Post(contact, "003A");
    if (c.sent) {
      EXPECT_THAT(status, testsupport::IsOk());
      EXPECT_EQ(fake.requests().size(), 2u);
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_TRUE(status.error().is(atera::ErrContactWithoutEmail));
      EXPECT_EQ(status.error().message(), "no e-mail address, which Atera requires to create a contact");
      EXPECT_TRUE(fake.requests().empty());
      EXPECT_TRUE(contact.CreatedOn.isZero());  // untouched
    }
  }
}

// The time filled in is not predictable, so the test formats what Post left in the record and
// looks for it in the body: the caller must end up with the same creation time that was sent.
TEST_F(PostContactTest, FillsAZeroCreatedOn) {
  fake.reply("POST", "/api/v3/contacts", 200, R"({"ActionID":"3"})");
  fake.reply("PUT", "/api/v3/customvalues/contactfield/3/SalesforceID", 200, "");
  atera::Contact c = sample();
  c.CreatedOn = common::Timestamp();
  ASSERT_TRUE(atera::Post(c, "003A"));
  ASSERT_FALSE(c.CreatedOn.isZero());
  auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests[0].body.find("\"CreatedOn\":\"" + c.CreatedOn.formatRFC3339().value() + "\""),
            std::string::npos)
      << requests[0].body;
}

}  // namespace
}  // namespace atera_test
