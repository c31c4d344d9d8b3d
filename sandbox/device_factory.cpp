/*
 * Builds one complete agent object from a short profile. The server and mac flags choose the
 * hardware and system rows, a plain workstation draws both at random, and the remaining values
 * come from the profile, from further draws and from one reference time, the moment the device was
 * last seen. Tying the dates to that moment keeps them consistent with each other. The generator
 * is passed by reference and moves on with the draws, so adding, dropping or reordering a draw
 * changes what later draws return, for this device and the next ones.
 */
#include "sandbox/device_factory.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

namespace sandbox {

namespace {

// The rows below fill these members by position. Several neighbours share the type string_view, so
// swapping two of them still compiles and shows up only as mislabelled output.
struct Hardware {
  std::string_view vendor;
  std::string_view model;
  std::string_view motherboard;
  std::string_view processor;
  int cores;
  // Text, unlike cores and memoryMb, so ProcessorClock goes out as a JSON string while the core
  // count and the memory go out as numbers.
  std::string_view clock;
  std::int64_t memoryMb;
  std::string_view display;
  std::string_view sound;
  double diskTotalMb;
};

struct System {
  std::string_view os;
  std::string_view osType;
  double osNum;
  std::string_view osVersion;
  std::string_view osBuild;
  std::string_view office;
  std::string_view officeVersion;
};

constexpr std::array<Hardware, 5> kWorkstations = {{
    {"Dell Inc.", "OptiPlex 7080", "Dell Inc. 0J37VM", "Intel(R) Core(TM) i5-10500 CPU @ 3.10GHz", 6, "3096",
     16384, "Intel(R) UHD Graphics 630", "Realtek High Definition Audio", 476937.0},
    {"LENOVO", "ThinkPad T14 Gen 2i", "LENOVO 20W000T2FR", "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz",
     4, "2803", 16384, "Intel(R) Iris(R) Xe Graphics", "Realtek(R) Audio", 488281.0},
    {"HP", "HP EliteBook 840 G7", "HP 8723", "Intel(R) Core(TM) i5-10310U CPU @ 1.70GHz", 4, "2208", 8192,
     "Intel(R) UHD Graphics", "Realtek High Definition Audio", 244198.0},
    {"Dell Inc.", "Latitude 5520", "Dell Inc. 0M5DR8", "11th Gen Intel(R) Core(TM) i5-1145G7 @ 2.60GHz", 4,
     "2611", 16384, "Intel(R) Iris(R) Xe Graphics", "Realtek Audio", 476937.0},
    {"ASUSTeK COMPUTER INC.", "ExpertCenter D500MA", "ASUSTeK COMPUTER INC. D500MA",
     "Intel(R) Core(TM) i3-10100 CPU @ 3.60GHz", 4, "3600", 8192, "Intel(R) UHD Graphics 630",
     "Realtek High Definition Audio", 238475.0},
}};

// The empty sound entry still yields the member Sound, as an empty string: makeAgent sets the same
// members for every kind of device.
constexpr Hardware kServer = {"Dell Inc.",
                              "PowerEdge T340",
                              "Dell Inc. 0FJHN5",
                              "Intel(R) Xeon(R) E-2234 CPU @ 3.60GHz",
                              4,
                              "3600",
                              32768,
                              "Matrox G200eW3 (Nuvoton) WDDM 2.0",
                              "",
                              1907729.0};
constexpr Hardware kMac = {"Apple Inc.",
                           "MacBook Air (M1, 2020)",
                           "Apple Inc. Mac-827FB448E656EC26",
                           "Apple M1",
                           8,
                           "3200",
                           8192,
                           "Apple M1",
                           "MacBook Air Speakers",
                           233752.0};

// Windows 11 still reports version 10.0, so osNum is 10.0 in all three rows and the build number
// (22631 against 19045) tells the releases apart.
constexpr std::array<System, 3> kWindows = {{
    {"Microsoft Windows 10 Professionnel", "Work Station", 10.0, "10.0.19045", "19045",
     "Microsoft Office Professionnel Plus 2019", "16.0.10396.20023"},
    {"Microsoft Windows 11 Professionnel", "Work Station", 10.0, "10.0.22631", "22631",
     "Microsoft 365 Apps for business - fr-fr", "16.0.17126.20132"},
    {"Microsoft Windows 10 Entreprise", "Work Station", 10.0, "10.0.19044", "19044",
     "Microsoft Office Standard 2016", "16.0.5422.1000"},
}};
constexpr System kWindowsServer = {
    "Microsoft Windows Server 2019 Standard", "Server", 10.0, "10.0.17763", "17763", "", ""};
constexpr System kMacOs = {"macOS Sonoma 14.4.1",   "Work Station", 14.4, "14.4.1", "23E224",
                           "Microsoft Office 2021", "16.83"};

// An empty time becomes the zero-time constant, so the member is present even for a device without
// a last-seen time.
std::string timeText(std::optional<Clock::time_point> when, const DeviceProfile& profile) {
  if (!when) return std::string(kZeroTime);
  return rfc3339(*when, profile.offsetMinutes, profile.fractionDigits);
}

// The first two octets are fixed and the other four come from bits 8 to 39 of one draw. With
// 0x1122334455 the result is 00-1B-44-33-22-11; the lowest byte, 0x55, is not used.
std::string macAddress(Seeded& random) {
  const std::uint64_t bits = random.next();
  return fmt::format("{:02X}-{:02X}-{:02X}-{:02X}-{:02X}-{:02X}", 0x00, 0x1B, (bits >> 8) & 0xff,
                     (bits >> 16) & 0xff, (bits >> 24) & 0xff, (bits >> 32) & 0xff);
}

Json disks(const Hardware& hardware, Seeded& random) {
  // Used space is 20% of the disk plus a draw bounded by 60% of it, both cut to whole numbers. For
  // a total of 476937 that is 95387 plus a draw with bound 286162, so the disk is neither almost
  // empty nor full.
  const double used = static_cast<double>(
      static_cast<std::int64_t>(hardware.diskTotalMb * 0.2) +
      static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(hardware.diskTotalMb * 0.6))));
  Json disk;
  disk["Drive"] = "C:";
  // Taken as the difference rather than drawn, so that Free and Used add up to Total.
  disk["Free"] = hardware.diskTotalMb - used;
  disk["Used"] = used;
  disk["Total"] = hardware.diskTotalMb;
  return Json::array({disk});
}

}  // namespace

Json makeAgent(const DeviceProfile& profile, Seeded& random, Clock::time_point now) {
  using namespace std::chrono;
  // The server flag is tested first and wins if both flags are set. Only a workstation reaches the
  // pick, here and for the system, so servers and Macs use up fewer draws.
  const Hardware& hardware = profile.server ? kServer
                             : profile.mac  ? kMac
                                            : random.pick(std::span<const Hardware>(kWorkstations));
  const System& system = profile.server ? kWindowsServer
                         : profile.mac  ? kMacOs
                                        : random.pick(std::span<const System>(kWindows));
  // Without a modified time the device counts as last seen 400 days ago. That date feeds only
  // Created; the members that depend on a real report test profile.modified themselves.
  const Clock::time_point lastSeen = profile.modified.value_or(now - hours(24 * 400));
  // At least 200 days before the last sighting, so a device is never created after it was last
  // seen.
  const Clock::time_point created = lastSeen - hours(24 * (200 + static_cast<int>(random.below(600))));
  const std::string lanAddress = fmt::format("192.168.{}.{}", 1 + random.below(3), 10 + random.below(200));

  Json agent;
  agent["MachineID"] = random.guid();
  agent["AgentID"] = profile.agentId;
  agent["DeviceGuid"] = random.guid();
  agent["FolderID"] = profile.server ? 2 : 1;
  agent["CustomerID"] = profile.customerId;
  agent["CustomerName"] = profile.customerName;
  agent["AgentName"] = profile.machineName;
  agent["SystemName"] = profile.machineName;
  agent["MachineName"] = profile.machineName;
  agent["DomainName"] = profile.mac ? "" : profile.windowsDomain;
  // Windows users are written as domain, backslash, login, as in DUPONT\c.martin; a Mac gets the
  // bare login and an empty DomainName.
  agent["CurrentLoggedUsers"] =
      profile.mac ? profile.loginUser : fmt::format("{}\\{}", profile.windowsDomain, profile.loginUser);
  agent["ComputerDescription"] = profile.server ? "Contrôleur de domaine et serveur de fichiers" : "";
  agent["Monitored"] = true;
  agent["LastPatchManagementReceived"] =
      timeText(profile.modified ? std::optional(lastSeen - hours(20)) : std::nullopt, profile);
  agent["AgentVersion"] = profile.mac ? "1.8.8.0" : "1.8.7.2";
  agent["Favorite"] = profile.server;
  agent["ThresholdID"] = profile.server ? 3 : 1;
  // A fixed offset from the agent id, so distinct agents keep distinct values: 1200 gives 701200.
  agent["MonitoredAgentID"] = profile.agentId + 700000;
  agent["Created"] = rfc3339(created, profile.offsetMinutes, profile.fractionDigits);
  agent["Modified"] = timeText(profile.modified, profile);
  // A device seen 23 hours before now is online, one seen exactly 24 hours before is not, and one
  // without a modified time is offline whatever lastSeen holds.
  agent["Online"] = profile.modified.has_value() && now - lastSeen < hours(24);
  agent["ReportedFromIP"] =
      fmt::format("82.{}.{}.{}", 64 + random.below(60), random.below(255), 1 + random.below(250));
  agent["AppViewUrl"] = fmt::format("https://app.atera.com/new/rmm/device/{}/agent", profile.agentId);
  agent["Motherboard"] = hardware.motherboard;
  agent["Processor"] = hardware.processor;
  agent["Memory"] = hardware.memoryMb;
  agent["Display"] = hardware.display;
  agent["Sound"] = hardware.sound;
  agent["ProcessorCoresCount"] = hardware.cores;
  agent["SystemDrive"] = profile.mac ? "/" : "C:";
  agent["ProcessorClock"] = hardware.clock;
  agent["Vendor"] = hardware.vendor;
  agent["VendorSerialNumber"] = random.serial(7);
  agent["VendorBrandModel"] = hardware.model;
  agent["ProductName"] = hardware.model;
  agent["MacAddresses"] = Json::array({macAddress(random)});
  agent["IpAddresses"] = Json::array({lanAddress});
  agent["HardwareDisks"] = disks(hardware, random);
  agent["OS"] = system.os;
  agent["OSType"] = system.osType;
  // The added bases keep the digit groups at five, five and three digits without padding. A Mac
  // gets an empty string and makes no draw here.
  agent["WindowsSerialNumber"] = profile.mac
                                     ? ""
                                     : fmt::format("00330-{}-{}-AA{}", 80000 + random.below(9999),
                                                   10000 + random.below(89999), 100 + random.below(899));
  agent["Office"] = system.office;
  agent["OfficeSP"] = "";
  agent["OfficeOEM"] = false;
  agent["OfficeSerialNumber"] = "";
  agent["OSNum"] = system.osNum;
  // Three days before the last sighting, thus earlier than the patch time, which lies 20 hours
  // before it. Both fall back to the zero time together with Modified.
  agent["LastRebootTime"] =
      timeText(profile.modified ? std::optional(lastSeen - hours(72)) : std::nullopt, profile);
  agent["OSVersion"] = system.osVersion;
  agent["OSBuild"] = system.osBuild;
  agent["OfficeFullVersion"] = system.officeVersion;
  agent["LastLoginUser"] = profile.loginUser;
  return agent;
}

}  // namespace sandbox
