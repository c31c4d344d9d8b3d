// The paging procedure, exercised through the customer listing.
#include "atera/paging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "atera/customer.hpp"
#include "atera_fixture.hpp"

namespace atera_test {
namespace {

using PagingTest = AteraTest;

// A customer whose 18-byte BusinessNumber ends in the given letter.
// GCC 12 with -fsanitize=thread warns falsely that the concatenation reads past a string
// (GCC bug 105329).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
std::string customer(char tag) {
  return std::string("{\"BusinessNumber\":\"0011x00000ABCDEF") + tag + tag + "\"}";
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
std::string key(char tag) { return std::string("0011x00000ABCDEF") + tag + tag; }

// A page of one customer that names its own number, as Atera's pages do.
Reply numbered(char tag, int number, int totalPages) {
  return {200, "{\"items\":[" + customer(tag) + "],\"page\":" + std::to_string(number) +
                   ",\"totalPages\":" + std::to_string(totalPages) + "}"};
}

std::vector<std::string> pageTargets(int last) {
  std::vector<std::string> out;
  for (int n = 1; n <= last; ++n) {
    out.push_back("GET /api/v3/customers?page=" + std::to_string(n) + "&itemsInPage=50");
  }
  return out;
}

TEST_F(PagingTest, TotalPagesOfEachPageDecidesWhetherAnotherFollows) {
  static const struct {
    const char* name;
    std::vector<Reply> pages;
    int requested;
    std::string tags;  // customers gathered, in key form
  } cases[] = {
      {"totalPages 0", {{200, page({customer('a')}, 0)}}, 1, "a"},
      {"totalPages absent", {{200, page({customer('a')}, std::nullopt)}, {200, page({}, 0)}}, 1, "a"},
      {"totalPages 1", {{200, page({customer('a')}, 1)}, {200, page({}, 0)}}, 1, "a"},
      {"3 pages",
       {{200, page({customer('a')}, 3)},
        {200, page({customer('b')}, 3)},
        {200, page({customer('c')}, 3)},
        {200, page({customer('d')}, 3)}},
       3,
       "abc"},
      {"numbered pages", {numbered('a', 1, 3), numbered('b', 2, 3), numbered('c', 3, 3)}, 3, "abc"},
      {"page 2 says 1",
       {{200, page({customer('a')}, 3)}, {200, page({customer('b')}, 1)}, {200, page({customer('c')}, 3)}},
       2,
       "ab"},
      // Whatever it claims: an empty page claiming 2^63-1 pages would else be endless.
      {"an empty page ends the listing", {{200, page({}, 2)}, {200, page({customer('b')}, 2)}}, 1, ""},
      {"an empty page claiming endless pages",
       {{200, page({customer('a')}, 3)},
        {200, "{\"items\":[],\"totalPages\":9223372036854775807}"},
        {200, page({customer('c')}, 3)}},
       2,
       "a"},
      {"a null page is an empty last page", {{200, "null"}, {200, page({customer('b')}, 2)}}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    servePages("customers", c.pages);
    auto result = atera::GetCustomers();
    EXPECT_FALSE(result.err.has_value()) << result.err->message();
    EXPECT_EQ(targets(), pageTargets(c.requested));
    EXPECT_EQ(result.list.size(), c.tags.size());
    for (char tag : c.tags) EXPECT_TRUE(result.list.contains(key(tag))) << tag;
  }
  expectAteraHeaders();
}

// However its pages answer, a listing ends: at the first page that repeats one already read,
// or before a page past the number of pages its first page reported. The error names the
// listing and the reason; what the pages before gave comes back with it.
TEST_F(PagingTest, AListingThatWouldNotEndEndsWithAnError) {
  static const struct {
    const char* name;
    std::vector<Reply> pages;
    int requested;
    std::string tags;
    std::string error;
  } cases[] = {
      {"page 2 says 4 of 3",
       {{200, page({customer('a')}, 3)},
        {200, page({customer('b')}, 4)},
        {200, page({customer('c')}, 4)},
        {200, page({customer('d')}, 4)}},
       3,
       "abc",
       "listing 'customers': page 3 claims 4 pages, past the 3 its first page reported"},
      {"pages that keep growing",
       {numbered('a', 1, 2), numbered('b', 2, 3), numbered('c', 3, 4), numbered('d', 4, 5)},
       2,
       "ab",
       "listing 'customers': page 2 claims 3 pages, past the 2 its first page reported"},
      // Every page answered as the first, claiming a million pages.
      {"page 1 again and again",
       {numbered('a', 1, 1'000'000), numbered('a', 1, 1'000'000), numbered('a', 1, 1'000'000)},
       2,
       "a",
       "listing 'customers': page 2 came back as page 1, already read"},
      {"page 3 answered as page 2",
       {numbered('a', 1, 4), numbered('b', 2, 4), numbered('c', 2, 4), numbered('d', 4, 4)},
       3,
       "ab",
       "listing 'customers': page 3 came back as page 2, already read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    servePages("customers", c.pages);
    auto result = atera::GetCustomers();
    ASSERT_TRUE(result.err.has_value());
    EXPECT_EQ(result.err->message(), c.error);
    EXPECT_EQ(targets(), pageTargets(c.requested));
    EXPECT_EQ(result.list.size(), c.tags.size());
    for (char tag : c.tags) EXPECT_TRUE(result.list.contains(key(tag))) << tag;
  }
}

// GCC 12 at -O3 warns falsely that the strings of the static table below may be read
// uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST_F(PagingTest, FailureOnPage2KeepsPage1AndReturnsTheError) {
  static const struct {
    const char* name;
    Reply page2;
    std::string error;  // whole text, or its start when it ends with "..."
  } cases[] = {
      {"status",
       {503, "try later"},
       "request to 'customers?page=2&itemsInPage=50' returned status code 503: try later"},
      {"not JSON", {200, "{\"items\":["}, "unmarshalling customers list: ..."},
      {"empty answer", {200, ""}, "unmarshalling customers list: ..."},
      {"timestamp without zone",
       {200, page({R"({"BusinessNumber":"0011x00000ABCDEFbb","CreatedOn":"2023-05-22T09:39:12"})"}, 3)},
       "unmarshalling customers list: ..."},
      {"items an object", {200, R"({"items":{},"totalPages":3})"}, "unmarshalling customers list: ..."},
      {"totalPages as text", {200, R"({"items":[],"totalPages":"3"})"}, "unmarshalling customers list: ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    servePages("customers", {{200, page({customer('a')}, 3)}, c.page2, {200, page({customer('c')}, 3)}});
    auto result = atera::GetCustomers();
    ASSERT_TRUE(result.err.has_value());
    const std::string& message = result.err->message();
    if (c.error.ends_with("...")) {
      std::string prefix = c.error.substr(0, c.error.size() - 3);
      EXPECT_TRUE(message.starts_with(prefix) && message.size() > prefix.size()) << message;
    } else {
      EXPECT_EQ(message, c.error);
    }
    EXPECT_EQ(targets(), pageTargets(2));
    ASSERT_EQ(result.list.size(), 1u);
    EXPECT_TRUE(result.list.contains(key('a')));
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST_F(PagingTest, UndecodablePageNamesThePageTheItemAndItsNumber) {
  static const struct {
    const char* name;
    std::string page2;
    std::string error;
  } cases[] = {
      {"third item with its number",
       page({customer('b'), customer('c'), R"({"CustomerID":4321,"CreatedOn":"2023-05-22T09:39:12"})"}, 3),
       "unmarshalling customers list: page 2, item 3 (CustomerID 4321): "},
      {"number unreadable", page({R"({"customerid":"x","BusinessNumber":7})"}, 3),
       "unmarshalling customers list: page 2, item 1: "},
      {"not an item at fault", R"({"items":[],"totalPages":"3"})", "unmarshalling customers list: page 2: "},
      {"not JSON", "{\"items\":[", "unmarshalling customers list: page 2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    servePages("customers", {{200, page({customer('a')}, 3)}, {200, c.page2}});
    auto result = atera::GetCustomers();
    ASSERT_TRUE(result.err.has_value());
    const std::string& message = result.err->message();
    EXPECT_TRUE(message.starts_with(c.error) && message.size() > c.error.size()) << message;
    EXPECT_EQ(result.list.size(), 1u);
  }
}

TEST_F(PagingTest, FailureOnPage1GathersNothing) {
  servePages("customers", {{404, "not found"}});
  auto result = atera::GetCustomers();
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->message(),
            "request to 'customers?page=1&itemsInPage=50' returned status code 404: not found");
  EXPECT_TRUE(result.list.empty());
}

}  // namespace
}  // namespace atera_test
