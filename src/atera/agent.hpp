// Atera agents: one managed device as the Atera listing delivers it, and the listing of a
// customer's agents. The system only reads agents; the asset upsert prints a whole Agent
// with its member names when it fails, so the member names and their order matter too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "atera/paging.hpp"
#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace atera {

// One disk of an agent.
struct HardwareDisk {
  std::string Drive;
  double Free = 0;
  double Used = 0;
  double Total = 0;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("Drive", &HardwareDisk::Drive), field("Free", &HardwareDisk::Free),
                      field("Used", &HardwareDisk::Used), field("Total", &HardwareDisk::Total)};
  }
};

// One managed device. Four JSON names differ from the member names: DeviceGuid,
// AppViewUrl, IpAddresses and OS.
struct Agent {
  std::string MachineID;
  std::int64_t AgentID = 0;
  std::string DeviceGUID;
  std::int64_t FolderID = 0;
  std::int64_t CustomerID = 0;
  std::string CustomerName;
  std::string AgentName;
  std::string SystemName;
  std::string MachineName;
  std::string DomainName;
  std::string CurrentLoggedUsers;
  std::string ComputerDescription;
  bool Monitored = false;
  common::Timestamp LastPatchManagementReceived;
  std::string AgentVersion;
  bool Favorite = false;
  std::int64_t ThresholdID = 0;
  std::int64_t MonitoredAgentID = 0;
  common::Timestamp Created;
  common::Timestamp Modified;
  bool Online = false;
  std::string ReportedFromIP;
  std::string AppViewURL;
  std::string Motherboard;
  std::string Processor;
  std::int64_t Memory = 0;
  std::string Display;
  std::string Sound;
  std::int64_t ProcessorCoresCount = 0;
  std::string SystemDrive;
  std::string ProcessorClock;
  std::string Vendor;
  std::string VendorSerialNumber;
  std::string VendorBrandModel;
  std::string ProductName;
  std::vector<std::string> MacAddresses;
  std::vector<std::string> IPAddresses;
  std::vector<HardwareDisk> HardwareDisks;
  std::string Os;
  std::string OSType;
  std::string WindowsSerialNumber;
  std::string Office;
  std::string OfficeSP;
  bool OfficeOEM = false;
  std::string OfficeSerialNumber;
  double OSNum = 0;
  common::Timestamp LastRebootTime;
  std::string OSVersion;
  std::string OSBuild;
  std::string OfficeFullVersion;
  std::string LastLoginUser;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("MachineID", &Agent::MachineID),
                      field("AgentID", &Agent::AgentID),
                      field("DeviceGUID", "DeviceGuid", &Agent::DeviceGUID),
                      field("FolderID", &Agent::FolderID),
                      field("CustomerID", &Agent::CustomerID),
                      field("CustomerName", &Agent::CustomerName),
                      field("AgentName", &Agent::AgentName),
                      field("SystemName", &Agent::SystemName),
                      field("MachineName", &Agent::MachineName),
                      field("DomainName", &Agent::DomainName),
                      field("CurrentLoggedUsers", &Agent::CurrentLoggedUsers),
                      field("ComputerDescription", &Agent::ComputerDescription),
                      field("Monitored", &Agent::Monitored),
                      field("LastPatchManagementReceived", &Agent::LastPatchManagementReceived),
                      field("AgentVersion", &Agent::AgentVersion),
                      field("Favorite", &Agent::Favorite),
                      field("ThresholdID", &Agent::ThresholdID),
                      field("MonitoredAgentID", &Agent::MonitoredAgentID),
                      field("Created", &Agent::Created),
                      field("Modified", &Agent::Modified),
                      field("Online", &Agent::Online),
                      field("ReportedFromIP", &Agent::ReportedFromIP),
                      field("AppViewURL", "AppViewUrl", &Agent::AppViewURL),
                      field("Motherboard", &Agent::Motherboard),
                      field("Processor", &Agent::Processor),
                      field("Memory", &Agent::Memory),
                      field("Display", &Agent::Display),
                      field("Sound", &Agent::Sound),
                      field("ProcessorCoresCount", &Agent::ProcessorCoresCount),
                      field("SystemDrive", &Agent::SystemDrive),
                      field("ProcessorClock", &Agent::ProcessorClock),
                      field("Vendor", &Agent::Vendor),
                      field("VendorSerialNumber", &Agent::VendorSerialNumber),
                      field("VendorBrandModel", &Agent::VendorBrandModel),
                      field("ProductName", &Agent::ProductName),
                      field("MacAddresses", &Agent::MacAddresses),
                      field("IPAddresses", "IpAddresses", &Agent::IPAddresses),
                      field("HardwareDisks", &Agent::HardwareDisks),
                      field("Os", "OS", &Agent::Os),
                      field("OSType", &Agent::OSType),
                      field("WindowsSerialNumber", &Agent::WindowsSerialNumber),
                      field("Office", &Agent::Office),
                      field("OfficeSP", &Agent::OfficeSP),
                      field("OfficeOEM", &Agent::OfficeOEM),
                      field("OfficeSerialNumber", &Agent::OfficeSerialNumber),
                      field("OSNum", &Agent::OSNum),
                      field("LastRebootTime", &Agent::LastRebootTime),
                      field("OSVersion", &Agent::OSVersion),
                      field("OSBuild", &Agent::OSBuild),
                      field("OfficeFullVersion", &Agent::OfficeFullVersion),
                      field("LastLoginUser", &Agent::LastLoginUser)};
  }
};

using agentsResult = pagedResult<Agent>;

// Lists every agent of the customer, in listing order. CustomerID 0 is refused without a
// request. On an error the list holds the agents of the pages before the failing one.
Gathered<std::vector<Agent>> GetAgents(std::int64_t CustomerID);

// The listings of several customers' agents, read together: the first pages of all of them
// at once, then the next pages of those that have more, and so on. Each listing is read,
// ends and fails as GetAgents' own would; one result per customer, in the order given.
std::vector<Gathered<std::vector<Agent>>> GetAgentsOf(std::span<const std::int64_t> customerIDs);

// Reads the listing of every customer's agents ("agents"), handing each to perAgent in
// listing order. After each page is read, readOn(page, totalPages) decides whether to go on:
// when it answers false the listing ends there, without error and before that page's agents
// are handed over.
std::optional<common::Error> ReadAllAgents(
    const std::function<bool(std::int64_t page, std::int64_t totalPages)>& readOn,
    const std::function<void(Agent&&)>& perAgent);

}  // namespace atera
