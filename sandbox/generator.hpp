// Large deterministic data sets for benchmarks, built from sizes such as
// "accounts=200,linked=100,contacts=10,linkedContacts=5,devices=50,stale=10".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sandbox/data_set.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {

struct DataSetShape {
  std::int64_t accounts = 200;      // client accounts
  std::int64_t linked = 100;        // of those, already linked to an Atera customer
  std::int64_t contacts = 10;       // Salesforce contacts per account
  std::int64_t linkedContacts = 5;  // of those, already linked in Atera, per linked account
  std::int64_t devices = 50;        // agents per linked customer
  std::int64_t stale = 10;          // percent of agents last modified long ago
  std::int64_t prospects = 0;       // accounts that are not clients
  std::uint64_t seed = 1;
};

std::expected<DataSetShape, std::string> parseDataSetShape(std::string_view text);
DataSet generateDataSet(const DataSetShape& shape, Clock::time_point now);

}  // namespace sandbox
