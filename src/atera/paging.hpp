// Paged listings: the envelope every Atera listing page comes in, and the procedure that
// reads a listing page by page.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "atera/request.hpp"
#include "common/error.hpp"
#include "common/json/fields.hpp"
#include "common/json/reader.hpp"

namespace atera {

// Items asked for per listing page.
inline constexpr std::int64_t kItemsInPage = 50;

// The target of one listing page: "<path>?page=<page>&itemsInPage=<itemsInPage>".
inline std::string pageTarget(std::string_view path, std::int64_t page,
                              std::int64_t itemsInPage = kItemsInPage) {
  return fmt::format("{}?page={}&itemsInPage={}", path, page, itemsInPage);
}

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

namespace detail {

// Member names as the JSON reader matches them: without regard to ASCII letter case.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Where a page that did not decode went wrong: the position (from 1) of its first item that
// does not decode, with that item's number when it can be read, so that the record can be
// found in Atera; or the page alone when the fault is not in an item.
template <class Item>
std::string pageFault(std::string_view text, std::string_view numberMember, std::int64_t page,
                      const common::Error& cause) {
  auto parsed = common::json::parse(text);
  if (parsed && parsed->is_object()) {
    for (const auto& [name, items] : parsed->items()) {
      if (!sameName(name, "items") || !items.is_array()) continue;
      for (std::size_t at = 0; at < items.size(); ++at) {
        Item item;
        auto decoded = common::json::decodeValue(items[at], item);
        if (decoded) continue;
        std::string number;
        if (items[at].is_object()) {
          for (const auto& [member, value] : items[at].items()) {
            if (sameName(member, numberMember) && value.is_number_integer()) {
              number = fmt::format(" ({} {})", numberMember, value.template get<std::int64_t>());
              break;
            }
          }
        }
        return fmt::format("page {}, item {}{}: {}", page, at + 1, number, decoded.error());
      }
    }
  }
  return fmt::format("page {}: {}", page, cause);
}

}  // namespace detail

// One listing read page by page, by whoever sends its requests: next() gives the target of
// its next page, take() that page's answer. The rules are readPages' (below); a listing that
// ended gives no more targets, and err() tells whether it ended by an error.
template <class Item>
class ListingReader {
 public:
  ListingReader(std::string_view resource, std::string_view numberMember, std::string_view path)
      : resource_(resource), numberMember_(numberMember), path_(path) {}

  // The target of the next page; nothing once the listing has ended.
  std::optional<std::string> next() {
    if (ended_ || totalPages_ < page_) return end();
    if (page_ > firstTotalPages_) {
      return end(
          common::Error::make("listing '{}': page {} claims {} pages, past the {} its first page reported",
                              path_, page_ - 1, totalPages_, firstTotalPages_));
    }
    return pageTarget(path_, page_);
  }

  // The items of the page next() named, from its answer; none when the listing ended there.
  // `readOn` as readPages takes it.
  std::vector<Item> take(Answer&& answer,
                         const std::function<bool(std::int64_t page, std::int64_t totalPages)>& readOn = {}) {
    if (answer.err) {
      end(std::move(*answer.err));
      return {};
    }
    pagedResult<Item> envelope;
    if (auto decoded = common::json::decode(answer.data, envelope); !decoded) {
      end(common::Error::make("unmarshalling {} list: {}", resource_,
                              detail::pageFault<Item>(answer.data, numberMember_, page_, decoded.error())));
      return {};
    }
    if (envelope.Page > 0 && !answered_.insert(envelope.Page).second) {
      end(common::Error::make("listing '{}': page {} came back as page {}, already read", path_, page_,
                              envelope.Page));
      return {};
    }
    if (envelope.Items.empty() || (readOn && !readOn(page_, envelope.TotalPages))) {
      end();
      return {};
    }
    totalPages_ = envelope.TotalPages;
    if (page_ == 1) firstTotalPages_ = totalPages_;
    ++page_;
    return std::move(envelope.Items);
  }

  const std::optional<common::Error>& err() const { return err_; }
  std::optional<common::Error> takeErr() { return std::move(err_); }

 private:
  std::nullopt_t end(std::optional<common::Error> err = std::nullopt) {
    ended_ = true;
    if (err) err_ = std::move(err);
    return std::nullopt;
  }

  std::string_view resource_;
  std::string_view numberMember_;
  std::string path_;
  std::int64_t page_ = 1;
  std::int64_t totalPages_ = 1;
  std::int64_t firstTotalPages_ = 1;
  std::unordered_set<std::int64_t> answered_;  // the page numbers the answers gave
  bool ended_ = false;
  std::optional<common::Error> err_;
};

// Reads the listing at `path` ("customers", "agents/customer/12"): GETs its pages 1, 2, ...
// (pageTarget) while the last page held items and
// its "totalPages" is at least the next page number (an absent one reads as 0), and hands
// each page's items in order to perItem. A listing cannot be endless: a page without items
// ends it whatever it claims; a page that answers as a page already read (its "page", when
// it has one) ends it with the error "listing '<path>': page N came back as page M, already
// read", nothing of that page handed over; a listing whose pages run past the "totalPages"
// of its first page ends, before the request of the page past it, with "listing '<path>':
// page N claims T pages, past the F its first page reported". Other errors: request's error
// unchanged, or "unmarshalling <resource> list: page N, item I (<numberMember> X): ..." for a
// page that does not decode, in which case nothing of that page reaches perItem. When given,
// readOn(page, totalPages) is asked after each page is decoded and before its items are
// handed over; false ends the listing there, without error.
template <class Item, class PerItem>
std::optional<common::Error> readPages(
    std::string_view resource, std::string_view numberMember, std::string_view path, PerItem perItem,
    const std::function<bool(std::int64_t page, std::int64_t totalPages)>& readOn = {}) {
  ListingReader<Item> reader(resource, numberMember, path);
  while (auto target = reader.next()) {
    for (Item& item : reader.take(request("GET", *target), readOn)) perItem(std::move(item));
  }
  return reader.takeErr();
}

}  // namespace atera
