#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "atera/agent.hpp"
#include "atera_fixture.hpp"
#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace atera_test {
namespace {

using AgentsTest = AteraTest;

std::string agent(int id) {
  return "{\"AgentID\":" + std::to_string(id) + ",\"MachineName\":\"pc-" + std::to_string(id) +
         "\",\"Modified\":\"2023-05-22T09:39:12Z\"}";
}

std::vector<std::string> agents(int from, int count) {
  std::vector<std::string> out;
  for (int i = from; i < from + count; ++i) out.push_back(agent(i));
  return out;
}

// One agent as Atera lists it, every member present.
constexpr std::string_view kFullAgent = R"({
  "MachineID":"m-1","AgentID":101,"DeviceGuid":"6f1c-guid","FolderID":3,"CustomerID":77,
  "CustomerName":"Dupont","AgentName":"PC-COMPTA","SystemName":"PC-COMPTA","MachineName":"pc-compta",
  "DomainName":"corp.local","CurrentLoggedUsers":"CORP\\zoe","ComputerDescription":"",
  "Monitored":true,"LastPatchManagementReceived":"2023-05-20T01:02:03.123Z","AgentVersion":"1.8.5",
  "Favorite":false,"ThresholdID":9,"MonitoredAgentID":11,"Created":"2021-01-01T00:00:00+01:00",
  "Modified":"2023-05-22T09:39:12.5+02:00","Online":true,"ReportedFromIP":"203.0.113.7",
  "AppViewUrl":"https://app.atera.com/x","Motherboard":"ASUS","Processor":"Intel i5","Memory":16384,
  "Display":"Intel UHD","Sound":"Realtek","ProcessorCoresCount":4,"SystemDrive":"C:",
  "ProcessorClock":"2400","Vendor":"Dell","VendorSerialNumber":"SN123","VendorBrandModel":"Latitude 5400",
  "ProductName":"Windows 10 Pro","MacAddresses":["00:11:22:33:44:55"],"IpAddresses":["10.0.0.2","fe80::1"],
  "HardwareDisks":[{"Drive":"C:","Free":120.5,"Used":379.5,"Total":500}],"OS":"Windows 10 Pro",
  "OSType":"Work Station","WindowsSerialNumber":"W-1","Office":"Office 365","OfficeSP":"",
  "OfficeOEM":false,"OfficeSerialNumber":"","OSNum":10.0,"LastRebootTime":"2023-05-21T08:00:00Z",
  "OSVersion":"10.0.19045","OSBuild":"19045","OfficeFullVersion":"16.0","LastLoginUser":"zoe"})";

// The listing of every agent: the caller decides after each page whether to read on, and a
// page it declines hands over nothing.
TEST_F(AgentsTest, TheWholeListingGoesOnWhileTheCallerWantsIt) {
  servePages("agents",
             {{200, page(agents(1, 50), 3)}, {200, page(agents(51, 50), 3)}, {200, page(agents(101, 5), 3)}});
  const struct {
    const char* name;
    int pagesWanted;
    std::size_t agentsHanded;
    std::size_t requests;
  } cases[] = {
      {"all of it", 3, 105, 3}, {"the first page only", 1, 50, 2}, {"none: declined at once", 0, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    std::vector<std::int64_t> seenTotals;
    std::vector<atera::Agent> handed;
    auto err = atera::ReadAllAgents(
        [&](std::int64_t page, std::int64_t totalPages) {
          seenTotals.push_back(totalPages);
          return page <= c.pagesWanted;
        },
        [&](atera::Agent&& a) { handed.push_back(std::move(a)); });
    ASSERT_FALSE(err.has_value()) << err->message();
    EXPECT_EQ(handed.size(), c.agentsHanded);
    EXPECT_EQ(seenTotals.front(), 3);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].target, "/api/v3/agents?page=1&itemsInPage=50");
  }
}

TEST_F(AgentsTest, CustomerIDZeroIsRefusedWithoutARequest) {
  auto result = atera::GetAgents(0);
  ASSERT_TRUE(result.err.has_value());
  EXPECT_EQ(result.err->message(), "CustomerID is required");
  EXPECT_TRUE(result.list.empty());
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(AgentsTest, GathersEveryPageInOrder) {
  servePages(
      "agents/customer/77",
      {{200, page(agents(1, 50), 3)}, {200, page(agents(51, 50), 3)}, {200, page(agents(101, 20), 3)}});
  auto result = atera::GetAgents(77);
  ASSERT_FALSE(result.err.has_value()) << result.err->message();
  ASSERT_EQ(result.list.size(), 120u);
  for (std::size_t i = 0; i < result.list.size(); ++i) {
    ASSERT_EQ(result.list[i].AgentID, static_cast<std::int64_t>(i + 1));
  }
  EXPECT_EQ(result.list[119].MachineName, "pc-120");
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v3/agents/customer/77?page=1&itemsInPage=50",
                                                 "GET /api/v3/agents/customer/77?page=2&itemsInPage=50",
                                                 "GET /api/v3/agents/customer/77?page=3&itemsInPage=50"}));
  expectAteraHeaders();
}

// Listings read together give what each gives alone: every page in order, a failure kept to
// its own listing, CustomerID 0 refused without a request; their first pages go together,
// then the next pages of those that have more.
TEST_F(AgentsTest, ListingsReadTogetherGiveWhatEachGivesAlone) {
  servePages("agents/customer/77", {{200, page(agents(1, 50), 2)}, {200, page(agents(51, 3), 2)}});
  servePages("agents/customer/78", {{200, page(agents(200, 2), 1)}});
  servePages("agents/customer/79",
             {{200, page(agents(300, 50), 2)}, {200, R"({"items":[{"AgentID":"x"}]})"}});
  const std::vector<std::int64_t> customers = {77, 0, 78, 79, 80};
  std::vector<atera::Gathered<std::vector<atera::Agent>>> alone;
  for (std::int64_t customer : customers) alone.push_back(atera::GetAgents(customer));
  fake.clearRequests();

  auto together = atera::GetAgentsOf(customers);

  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(customers[i]);
    ASSERT_EQ(together[i].err.has_value(), alone[i].err.has_value());
    if (alone[i].err) {
      EXPECT_EQ(together[i].err->message(), alone[i].err->message());
    }
    std::vector<std::int64_t> a;
    std::vector<std::int64_t> b;
    for (const auto& agent : alone[i].list) a.push_back(agent.AgentID);
    for (const auto& agent : together[i].list) b.push_back(agent.AgentID);
    EXPECT_EQ(b, a);
  }
  EXPECT_EQ(together[0].list.size(), 53u);
  EXPECT_EQ(together[1].err->message(), "CustomerID is required");
  EXPECT_TRUE(together[3].err.has_value());  // its page 2 does not decode
  EXPECT_TRUE(together[4].err.has_value());  // no such listing: 404
  std::vector<std::string> sent = targets();
  ASSERT_EQ(sent.size(), 6u);
  std::sort(sent.begin(), sent.begin() + 4);
  std::sort(sent.begin() + 4, sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /api/v3/agents/customer/77?page=1&itemsInPage=50",
                                            "GET /api/v3/agents/customer/78?page=1&itemsInPage=50",
                                            "GET /api/v3/agents/customer/79?page=1&itemsInPage=50",
                                            "GET /api/v3/agents/customer/80?page=1&itemsInPage=50",
                                            "GET /api/v3/agents/customer/77?page=2&itemsInPage=50",
                                            "GET /api/v3/agents/customer/79?page=2&itemsInPage=50"}));
}

TEST_F(AgentsTest, NegativeCustomerIDGoesIntoThePathAndNoAgentsIsNoError) {
  servePages("agents/customer/-5", {{200, page({}, 1)}});
  auto result = atera::GetAgents(-5);
  EXPECT_FALSE(result.err.has_value());
  EXPECT_TRUE(result.list.empty());
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v3/agents/customer/-5?page=1&itemsInPage=50"});
}

TEST_F(AgentsTest, DecodesAFullAgent) {
  servePages("agents/customer/77", {{200, page({std::string(kFullAgent)}, 1)}});
  auto result = atera::GetAgents(77);
  ASSERT_FALSE(result.err.has_value()) << result.err->message();
  ASSERT_EQ(result.list.size(), 1u);
  const atera::Agent& a = result.list[0];
  EXPECT_EQ(a.DeviceGUID, "6f1c-guid");
  EXPECT_EQ(a.AgentName, "PC-COMPTA");
  EXPECT_EQ(a.CurrentLoggedUsers, "CORP\\zoe");
  EXPECT_EQ(a.AppViewURL, "https://app.atera.com/x");
  EXPECT_EQ(a.Memory, 16384);
  EXPECT_EQ(a.IPAddresses, (std::vector<std::string>{"10.0.0.2", "fe80::1"}));
  ASSERT_EQ(a.HardwareDisks.size(), 1u);
  EXPECT_EQ(a.HardwareDisks[0].Drive, "C:");
  EXPECT_EQ(a.HardwareDisks[0].Free, 120.5);
  EXPECT_EQ(a.HardwareDisks[0].Total, 500);
  EXPECT_EQ(a.Os, "Windows 10 Pro");
  EXPECT_EQ(a.OSType, "Work Station");
  EXPECT_EQ(a.OSNum, 10.0);
  EXPECT_EQ(a.Modified.formatRFC3339().value(), "2023-05-22T09:39:12.5+02:00");
  EXPECT_EQ(a.LastLoginUser, "zoe");
}

TEST_F(AgentsTest, MemberNamesMatchWithoutRegardToCase) {
  static const struct {
    const char* json;
    std::string (*read)(const atera::Agent&);
    const char* expected;
  } cases[] = {
      {R"({"OS":"Win"})", [](const atera::Agent& a) { return a.Os; }, "Win"},
      {R"({"os":"Win"})", [](const atera::Agent& a) { return a.Os; }, "Win"},
      {R"({"Os":"Win"})", [](const atera::Agent& a) { return a.Os; }, "Win"},
      {R"({"DeviceGuid":"g-1"})", [](const atera::Agent& a) { return a.DeviceGUID; }, "g-1"},
      {R"({"DEVICEGUID":"g-1"})", [](const atera::Agent& a) { return a.DeviceGUID; }, "g-1"},
      {R"({"IpAddresses":["10.0.0.1"]})",
       [](const atera::Agent& a) { return a.IPAddresses.empty() ? std::string() : a.IPAddresses[0]; },
       "10.0.0.1"},
      {R"({"AppViewUrl":"https://u"})", [](const atera::Agent& a) { return a.AppViewURL; }, "https://u"},
      {R"({"appviewurl":"https://u"})", [](const atera::Agent& a) { return a.AppViewURL; }, "https://u"},
      {R"({"machinename":"pc"})", [](const atera::Agent& a) { return a.MachineName; }, "pc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    servePages("agents/customer/1", {{200, page({c.json}, 1)}});
    auto result = atera::GetAgents(1);
    ASSERT_FALSE(result.err.has_value()) << result.err->message();
    ASSERT_EQ(result.list.size(), 1u);
    EXPECT_EQ(c.read(result.list[0]), c.expected);
  }
}

TEST_F(AgentsTest, AbsentOrNullMembersLeaveZeroValues) {
  servePages("agents/customer/1",
             {{200, page({R"({"AgentID":1})", R"({"AgentID":2,"Modified":null,"HardwareDisks":null})",
                          R"({"AgentID":3,"HardwareDisks":[],"MacAddresses":null})"},
                         1)}});
  auto result = atera::GetAgents(1);
  ASSERT_FALSE(result.err.has_value()) << result.err->message();
  ASSERT_EQ(result.list.size(), 3u);
  for (const auto& a : result.list) {
    SCOPED_TRACE(a.AgentID);
    EXPECT_TRUE(a.Modified.isZero());
    EXPECT_EQ(a.Modified.formatRFC3339().value(), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(a.HardwareDisks.empty());
    EXPECT_TRUE(a.MacAddresses.empty());
  }
}

TEST_F(AgentsTest, AMalformedMemberFailsItsPageAndKeepsTheEarlierPages) {
  static const struct {
    const char* name;
    const char* agent;
  } cases[] = {
      {"disk Free as text", R"({"HardwareDisks":[{"Drive":"C:","Free":"12"}]})"},
      {"disks as an object", R"({"HardwareDisks":{"Drive":"C:"}})"},
      {"Modified without zone", R"({"Modified":"2023-05-22T09:39:12"})"},
      {"Modified as a number", R"({"Modified":1684748352})"},
      {"Memory with a fraction", R"({"Memory":1.5})"},
      {"Online as text", R"({"Online":"yes"})"},
      {"OS as a number", R"({"OS":10})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clearRequests();
    servePages(
        "agents/customer/9",
        {{200, page(agents(1, 2), 3)}, {200, page({agent(3), c.agent}, 3)}, {200, page(agents(5, 1), 3)}});
    auto result = atera::GetAgents(9);
    ASSERT_TRUE(result.err.has_value());
    EXPECT_TRUE(result.err->message().starts_with("unmarshalling agents list: ")) << result.err->message();
    ASSERT_EQ(result.list.size(), 2u);
    EXPECT_EQ(result.list[1].AgentID, 2);
    EXPECT_EQ(fake.requests().size(), 2u);
  }
}

// An agent name holding a lone surrogate escape costs neither its page nor its device.
TEST_F(AgentsTest, ALoneSurrogateInANameKeepsThePage) {
  servePages(
      "agents/customer/9",
      {{200,
        page({agent(1), R"({"AgentID":2,"AgentName":"PC \ud800","Modified":"2023-05-22T09:39:12Z"})"}, 1)}});
  auto result = atera::GetAgents(9);
  ASSERT_FALSE(result.err.has_value()) << result.err->message();
  ASSERT_EQ(result.list.size(), 2u);
  EXPECT_EQ(result.list[1].AgentName, "PC \xEF\xBF\xBD");
}

TEST(AgentRecord, MemberNamesOrderAndJsonNames) {
  // Member names and order show in the printed record; JSON names are what Atera sends.
  static const char* const expected[][2] = {
      {"MachineID", "MachineID"},
      {"AgentID", "AgentID"},
      {"DeviceGUID", "DeviceGuid"},
      {"FolderID", "FolderID"},
      {"CustomerID", "CustomerID"},
      {"CustomerName", "CustomerName"},
      {"AgentName", "AgentName"},
      {"SystemName", "SystemName"},
      {"MachineName", "MachineName"},
      {"DomainName", "DomainName"},
      {"CurrentLoggedUsers", "CurrentLoggedUsers"},
      {"ComputerDescription", "ComputerDescription"},
      {"Monitored", "Monitored"},
      {"LastPatchManagementReceived", "LastPatchManagementReceived"},
      {"AgentVersion", "AgentVersion"},
      {"Favorite", "Favorite"},
      {"ThresholdID", "ThresholdID"},
      {"MonitoredAgentID", "MonitoredAgentID"},
      {"Created", "Created"},
      {"Modified", "Modified"},
      {"Online", "Online"},
      {"ReportedFromIP", "ReportedFromIP"},
      {"AppViewURL", "AppViewUrl"},
      {"Motherboard", "Motherboard"},
      {"Processor", "Processor"},
      {"Memory", "Memory"},
      {"Display", "Display"},
      {"Sound", "Sound"},
      {"ProcessorCoresCount", "ProcessorCoresCount"},
      {"SystemDrive", "SystemDrive"},
      {"ProcessorClock", "ProcessorClock"},
      {"Vendor", "Vendor"},
      {"VendorSerialNumber", "VendorSerialNumber"},
      {"VendorBrandModel", "VendorBrandModel"},
      {"ProductName", "ProductName"},
      {"MacAddresses", "MacAddresses"},
      {"IPAddresses", "IpAddresses"},
      {"HardwareDisks", "HardwareDisks"},
      {"Os", "OS"},
      {"OSType", "OSType"},
      {"WindowsSerialNumber", "WindowsSerialNumber"},
      {"Office", "Office"},
      {"OfficeSP", "OfficeSP"},
      {"OfficeOEM", "OfficeOEM"},
      {"OfficeSerialNumber", "OfficeSerialNumber"},
      {"OSNum", "OSNum"},
      {"LastRebootTime", "LastRebootTime"},
      {"OSVersion", "OSVersion"},
      {"OSBuild", "OSBuild"},
      {"OfficeFullVersion", "OfficeFullVersion"},
      {"LastLoginUser", "LastLoginUser"},
  };
  std::vector<std::pair<std::string, std::string>> actual;
  common::json::forEachField<atera::Agent>(
      [&](const auto& f) { actual.emplace_back(std::string(f.name), std::string(f.json)); });
  ASSERT_EQ(actual.size(), std::size(expected));
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].first, expected[i][0]) << i + 1;
    EXPECT_EQ(actual[i].second, expected[i][1]) << i + 1;
  }
}

}  // namespace
}  // namespace atera_test
