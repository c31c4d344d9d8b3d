// A contact's link to Salesforce is not part of the contact record: it lives in the
// custom field "SalesforceID", read and written by separate requests per contact.
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atera/action_id.hpp"
#include "atera/contact.hpp"
#include "atera/custom_field.hpp"
#include "atera/paths.hpp"
#include "atera/request.hpp"
#include "common/ascii.hpp"
#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "common/log.hpp"

namespace atera {
namespace {

// The answer of a contact POST; only the new contact's number is read.
struct postContactAnswer {
  std::string ActionID;

  static constexpr auto fields() {
    return std::tuple{common::json::field("ActionID", &postContactAnswer::ActionID)};
  }
};

// The body that writes a contact's link.
struct customFieldUpdate {
  std::string Value;

  static constexpr auto fields() {
    return std::tuple{common::json::field("Value", &customFieldUpdate::Value)};
  }
};

const common::Error::Identity contactWithoutEmail{"atera.ErrContactWithoutEmail"};

bool isBlank(std::string_view text) { return common::trimmed(text, " \t\r\n").empty(); }

// What a contact's link read found.
enum class LinkState { Linked, Unlinked, Unreadable };

// The contact's "SalesforceID" link from the answer of its read: Linked with the value in
// `link`, Unlinked when it has none, Unreadable (logged as a warning) when it cannot be read
// or decoded.
LinkState linkOf(const Contact& contact, Answer& answer, std::string& link) {
  if (answer.err) {
    common::log::warn("error getting custom field 'SalesforceID' for contact '{}': {}", contact.Email,
                      *answer.err);
    return LinkState::Unreadable;
  }
  customField values;
  if (auto decoded = common::json::decode(answer.data, values); !decoded) {
    common::log::warn("error unmarshalling custom field 'SalesforceID' for contact '{}': {}", contact.Email,
                      decoded.error());
    return LinkState::Unreadable;
  }
  // Only the first value counts; a contact without one is simply not linked.
  if (values.empty() || values.front().ValueAsString.empty()) return LinkState::Unlinked;
  link = std::move(values.front().ValueAsString);
  return LinkState::Linked;
}

}  // namespace

const common::Error ErrContactWithoutEmail =
    common::Error::fixed(contactWithoutEmail, "no e-mail address, which Atera requires to create a contact");

ContactListing GetContacts(int concurrency, const std::function<bool()>& keepGoing) {
  ContactListing result;
  const std::size_t together = static_cast<std::size_t>(std::max(concurrency, 1));
  auto sorted = [&](Contact&& contact, Answer& answer) {
    std::string link;
    switch (linkOf(contact, answer, link)) {
      case LinkState::Linked:
        // A later contact with the same link wins, as in listing order.
        result.list.insert_or_assign(std::move(link), std::move(contact));
        break;
      case LinkState::Unlinked:
        result.unlinked.push_back(std::move(contact));
        break;
      case LinkState::Unreadable:
        result.unreadable.push_back(std::move(contact));
        break;
    }
  };
  ListingReader<Contact> reader("contacts", "EndUserID", paths::kContacts);
  std::vector<std::string> links;
  while (auto target = reader.next()) {
    std::vector<Contact> page = reader.take(request("GET", *target));
    // Each page's links are read before the next page, `together` at a time, and sorted in
    // listing order whichever answer came first.
    for (std::size_t at = 0; at < page.size(); at += together) {
      if (keepGoing && !keepGoing()) return result;
      const std::size_t end = std::min(page.size(), at + together);
      links.clear();
      for (std::size_t i = at; i < end; ++i) links.push_back(paths::link(page[i].EndUserID));
      std::vector<Answer> answers = readAll(links);
      for (std::size_t i = at; i < end; ++i) sorted(std::move(page[i]), answers[i - at]);
    }
  }
  result.err = reader.takeErr();
  return result;
}

bool hasEmail(const Contact& contact) { return !isBlank(contact.Email); }

common::Status Post(Contact& contact, std::string_view salesforceID, Link link) {
  if (salesforceID.empty()) return common::fail("SalesforceID is empty");
  if (contact.EndUserID <= 0 && isBlank(contact.Email)) return common::fail(ErrContactWithoutEmail);
  if (contact.CreatedOn.isZero()) contact.CreatedOn = common::Timestamp::now();
  const std::int64_t sentTo = contact.EndUserID;

  auto body = common::json::encode(contact);
  if (!body) return common::fail("marshalling contact for POST: {}", body.error());

  const Repeat repeat = contact.EndUserID > 0 ? Repeat::Safe : Repeat::Never;
  Answer answer = request("POST", paths::contact(contact.EndUserID), std::move(*body), repeat);
  if (answer.err) return common::fail(std::move(*answer.err));

  postContactAnswer posted;
  if (auto decoded = common::json::decode(answer.data, posted); !decoded) {
    return common::fail("unmarshalling response from POST contacts: {}", decoded.error());
  }
  auto endUserID = parseDecimal(posted.ActionID);
  if (!endUserID) return common::fail("converting ActionID to int: {}", endUserID.error());
  contact.EndUserID = *endUserID;
  // The link is held by the contact that was updated; any other number gets it written.
  if (link == Link::AlreadyHeld && sentTo > 0 && contact.EndUserID == sentTo) return {};

  auto linkValue = common::json::encode(customFieldUpdate{std::string(salesforceID)});
  if (!linkValue) return common::fail("marshalling salesforceID for PUT: {}", linkValue.error());

  Answer put = request("PUT", paths::link(contact.EndUserID), std::move(*linkValue));
  if (put.err) return common::fail(std::move(*put.err));
  return {};
}

}  // namespace atera
