// Paged listings: the envelope every Atera listing page comes in, and the procedure that
// reads a listing page by page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "atera/request.hpp"
#include "common/error.hpp"
#include "common/json/fields.hpp"
#include "common/json/reader.hpp"

namespace atera {

// Items asked for per listing page.
inline constexpr std::int64_t kItemsInPage = 50;

// One page of a listing; only Items and TotalPages are used.
template <class Item>
struct pagedResult {
  std::vector<Item> Items;
  std::int64_t TotalItemCount = 0;
  std::int64_t Page = 0;
  std::int64_t ItemsInPage = 0;
  std::int64_t TotalPages = 0;
  std::string PrevLink;
  std::string NextLink;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("Items", "items", &pagedResult::Items),
                      field("TotalItemCount", "totalItemCount", &pagedResult::TotalItemCount),
                      field("Page", "page", &pagedResult::Page),
                      field("ItemsInPage", "itemsInPage", &pagedResult::ItemsInPage),
                      field("TotalPages", "totalPages", &pagedResult::TotalPages),
                      field("PrevLink", "prevLink", &pagedResult::PrevLink),
                      field("NextLink", "nextLink", &pagedResult::NextLink)};
  }
};

// What a listing gathered, and the error that ended it early. On an error the list holds
// what the pages before the failing one gave.
template <class List>
struct Gathered {
  List list;
  std::optional<common::Error> err;
};

// Reads a listing: GETs pagePath(1), pagePath(2), ... while the last page's "totalPages"
// is at least the next page number (an absent one reads as 0), and hands each page's items
// in order to perItem. Returns the error that stopped it: request's error unchanged, or
// "unmarshalling <resource> list: ..." for a page that does not decode, in which case
// nothing of that page reaches perItem.
template <class Item, class PagePath, class PerItem>
std::optional<common::Error> readPages(std::string_view resource, PagePath pagePath, PerItem perItem) {
  std::int64_t totalPages = 1;
  for (std::int64_t page = 1; totalPages >= page; ++page) {
    Answer answer = request("GET", pagePath(page));
    if (answer.err) return std::move(answer.err);
    pagedResult<Item> envelope;
    if (auto decoded = common::json::decode(answer.data, envelope); !decoded) {
      return common::Error::make("unmarshalling {} list: {}", resource, decoded.error());
    }
    for (Item& item : envelope.Items) perItem(std::move(item));
    totalPages = envelope.TotalPages;
  }
  return std::nullopt;
}

}  // namespace atera
