// Small records with a member of every supported type, shared by the JSON tests.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace common::json::testing {

struct Disk {
  std::string Drive;
  // Needs its initialiser: tests expect 0 in a default Disk, such as one made from a null list
  // element.
  double Free = 0;

  bool operator==(const Disk&) const = default;
  // The writer and printer tests expect members in the order listed here. With two arguments, one
  // name serves for both printing and JSON.
  static constexpr auto fields() {
    return std::tuple{field("Drive", &Disk::Drive), field("Free", &Disk::Free)};
  }
};

struct Owner {
  std::string Name;
  std::int64_t Age = 0;

  bool operator==(const Owner&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("Name", &Owner::Name), field("Age", &Owner::Age)};
  }
};

// One member of each kind; `DeviceGUID` travels as "DeviceGuid".
struct Device {
  std::int64_t ID = 0;
  double Ratio = 0;
  bool Online = false;
  std::string DeviceGUID;
  Timestamp Modified;
  std::vector<std::string> Tags;
  std::vector<Disk> Disks;
  Owner Holder;
  // Starts out as null and keeps object members in insertion order, which the tests compare as
  // text.
  nlohmann::ordered_json Extra;

  // DeviceGUID takes the three-argument form, member name and then JSON name, so it prints under
  // the first and is encoded under the second.
  static constexpr auto fields() {
    return std::tuple{field("ID", &Device::ID),
                      field("Ratio", &Device::Ratio),
                      field("Online", &Device::Online),
                      field("DeviceGUID", "DeviceGuid", &Device::DeviceGUID),
                      field("Modified", &Device::Modified),
                      field("Tags", &Device::Tags),
                      field("Disks", &Device::Disks),
                      field("Holder", &Device::Holder),
                      field("Extra", &Device::Extra)};
  }
};

// The paged envelope shape the services answer with.
struct DevicePage {
  // A list of records gives the reader tests nested error paths such as items[3].Modified.
  std::vector<Device> items;
  std::int64_t totalPages = 0;

  static constexpr auto fields() {
    return std::tuple{field("items", &DevicePage::items), field("totalPages", &DevicePage::totalPages)};
  }
};

}  // namespace common::json::testing
