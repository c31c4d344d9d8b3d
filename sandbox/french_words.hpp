// French names, trades, streets and towns the demo and generated data sets are made of.
#pragma once

#include <span>
#include <string_view>

namespace sandbox {

struct Town {
  std::string_view name;
  std::string_view postalCode;
  std::string_view region;
  std::string_view phonePrefix;  // "01" Paris area, "04" south-east, ...
  double latitude;
  double longitude;
};

std::span<const std::string_view> frenchFirstNames();
std::span<const std::string_view> frenchLastNames();
std::span<const std::string_view> frenchTrades();   // "Boulangerie", "Cabinet d'expertise comptable", ...
std::span<const std::string_view> frenchStreets();  // "rue de la République", ...
std::span<const std::string_view> frenchJobTitles();
std::span<const Town> frenchTowns();

// A name as it is written in an e-mail address: lower case, accents and blanks removed.
std::string plainAscii(std::string_view text);

}  // namespace sandbox
