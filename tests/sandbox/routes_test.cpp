/*
 * Checks resolveRoute, which turns a method, a decoded path and a raw target into a route, or into
 * nothing when no service answers such a request. One table lists requests with the kind, service
 * and id they must give, and a second lists near misses that must give nothing. The last test
 * passes a path and a target that differ, to show how escapes in an identifier are handled. The
 * tests share no state and may run in any order.
 */
#include "sandbox/routes.hpp"

#include <gtest/gtest.h>

namespace sandbox {
namespace {

TEST(Routes, TellsEachServiceRequestApart) {
  static const struct {
    const char* method;
    const char* target;  // raw; the decoded path is the same here
    RequestKind kind;
    Service service;
    // The number held in the path, sign included: "/api/v3/agents/customer/-5" gives -5. Rows
    // whose path holds no such number expect 0.
    std::int64_t id;
  } cases[] = {
      {"GET", "/api/v3/customers", RequestKind::AteraCustomersList, Service::Atera, 0},
      {"POST", "/api/v3/customers", RequestKind::AteraCustomersCreate, Service::Atera, 0},
      {"POST", "/api/v3/customers/42", RequestKind::AteraCustomersUpdate, Service::Atera, 42},
      {"GET", "/api/v3/contacts", RequestKind::AteraContactsList, Service::Atera, 0},
      {"POST", "/api/v3/contacts", RequestKind::AteraContactsCreate, Service::Atera, 0},
      {"POST", "/api/v3/contacts/7", RequestKind::AteraContactsUpdate, Service::Atera, 7},
      {"GET", "/api/v3/customvalues/contactfield/17/SalesforceID", RequestKind::AteraLinkRead, Service::Atera,
       17},
      {"PUT", "/api/v3/customvalues/contactfield/17/SalesforceID", RequestKind::AteraLinkWrite,
       Service::Atera, 17},
      {"GET", "/api/v3/agents/customer/-5", RequestKind::AteraAgentsList, Service::Atera, -5},
      {"GET", "/api/v3/agents", RequestKind::AteraAgentsListAll, Service::Atera, 0},
      {"POST", "/services/Soap/u/51.0", RequestKind::SalesforceLogin, Service::SalesforceLogin, 0},
      {"POST", "/services/oauth2/token", RequestKind::SalesforceToken, Service::SalesforceToken, 0},
      {"GET", "/services/data/v51.0/query", RequestKind::SalesforceQuery, Service::SalesforceRest, 0},
      {"GET", "/services/data/v51.0/query/01gSANDBOX1-2000", RequestKind::SalesforceQueryNext,
       Service::SalesforceRest, 0},
      {"PATCH", "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/abc",
       RequestKind::SalesforceUpsert, Service::SalesforceRest, 0},
      {"PATCH", "/services/data/v51.0/composite/sobjects/Asset_Atera__c/Device_Guid__c",
       RequestKind::SalesforceCollectionsUpsert, Service::SalesforceRest, 0},
      {"GET", "/services/data/v51.0/sobjects/Asset_Atera__c/describe", RequestKind::SalesforceDescribe,
       Service::SalesforceRest, 0},
      {"POST", "/webhookb2/a@b/IncomingWebhook/c/d", RequestKind::TeamsPost, Service::TeamsConnector, 0},
      {"POST", "/workflows/abc/triggers/manual/paths/invoke", RequestKind::TeamsPost, Service::TeamsWorkflows,
       0},
      {"POST", "/powerautomate/automations/direct/workflows/abc/triggers/manual/paths/invoke",
       RequestKind::TeamsPost, Service::TeamsWorkflows, 0},
  };
  for (const auto& c : cases) {
    // One text can stand for both path and target because no row holds a percent escape.
    const auto route = resolveRoute(c.method, c.target, c.target);
    // Stops here on an empty route, since the checks below dereference it.
    ASSERT_TRUE(route) << c.method << " " << c.target;
    EXPECT_EQ(route->kind, c.kind) << c.target;
    EXPECT_EQ(route->service, c.service) << c.target;
    EXPECT_EQ(route->id, c.id) << c.target;
  }
}

// Most rows change one thing in a valid request: a method the path does not take, "x1" where a
// number is needed, a version without its "v", or an empty segment as in "/workflows//triggers".
TEST(Routes, LeavesOtherRequestsUnrouted) {
  static const struct {
    const char* method;
    const char* path;
  } cases[] = {
      {"PUT", "/api/v3/customers/1"},
      {"GET", "/api/v3/customers/x1"},
      {"DELETE", "/api/v3/contacts/1"},
      {"GET", "/api/v3/customvalues/contactfield/1/Other"},
      {"GET", "/services/Soap/u/51.0"},
      {"GET", "/services/data/51.0/query"},
      {"POST", "/services/data/v51.0/query"},
      {"GET", "/workflows/abc/triggers/manual/paths/invoke"},
      {"POST", "/workflows//triggers/manual/paths/invoke"},
      {"POST", "/anything"},
      {"PATCH", "/services/data/v51.0/sobjects/Asset_Atera__c/describe"},
      {"POST", "/services/data/v51.0/composite/sobjects/Asset_Atera__c/Device_Guid__c"},
      {"PATCH", "/services/data/v51.0/composite/sobjects/Asset_Atera__c"},
      {"POST", "/api/v3/agents"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(resolveRoute(c.method, c.path, c.path)) << c.method << " " << c.path;
}

TEST(Routes, UpsertKeepsAnEscapedSlashInsideTheIdentifier) {
  // The server decodes the path; the raw target still tells one segment from two.
  const auto route =
      resolveRoute("PATCH", "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/a/b c?d",
                   "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/a%2Fb%20c%3Fd");
  ASSERT_TRUE(route);
  // "a%2Fb%20c%3Fd" is a single segment in the raw target, so it is taken whole and comes out
  // unescaped as "a/b c?d".
  EXPECT_EQ(route->externalId, "a/b c?d");
  EXPECT_EQ(route->objectType, "Asset_Atera__c");
  EXPECT_EQ(route->field, "Device_Guid__c");
  // The version is kept without the leading "v" of the path.
  EXPECT_EQ(route->version, "51.0");
  // Here the slash is a real one in the raw target too, so there is one segment too many and no
  // route.
  EXPECT_FALSE(resolveRoute("PATCH", "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/a/b",
                            "/services/data/v51.0/sobjects/Asset_Atera__c/Device_Guid__c/a/b"));
}

}  // namespace
}  // namespace sandbox
