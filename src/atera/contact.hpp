// Atera contacts: the record, the list of contacts linked to Salesforce contacts, and the
// operations that read them all and create or update one together with its link.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "atera/paging.hpp"
#include "common/error.hpp"
#include "common/json/fields.hpp"
#include "common/timestamp.hpp"

namespace atera {

// One Atera contact; its link to Salesforce lives in the custom field "SalesforceID".
struct Contact {
  std::int64_t EndUserID = 0;
  std::int64_t CustomerID = 0;
  std::string CustomerName;
  std::string Firstname;
  std::string Lastname;
  std::string JobTitle;
  std::string Email;
  std::string Phone;
  std::string MobilePhone;
  bool IsContactPerson = false;
  bool InIgnoreMode = false;
  common::Timestamp CreatedOn;
  common::Timestamp LastModified;

  static constexpr auto fields() {
    using common::json::field;
    return std::tuple{field("EndUserID", &Contact::EndUserID),
                      field("CustomerID", &Contact::CustomerID),
                      field("CustomerName", &Contact::CustomerName),
                      field("Firstname", &Contact::Firstname),
                      field("Lastname", &Contact::Lastname),
                      field("JobTitle", &Contact::JobTitle),
                      field("Email", &Contact::Email),
                      field("Phone", &Contact::Phone),
                      field("MobilePhone", &Contact::MobilePhone),
                      field("IsContactPerson", &Contact::IsContactPerson),
                      field("InIgnoreMode", &Contact::InIgnoreMode),
                      field("CreatedOn", &Contact::CreatedOn),
                      field("LastModified", &Contact::LastModified)};
  }
};

// Linked contacts by the value of their "SalesforceID" custom field (never empty).
using ContactList = std::unordered_map<std::string, Contact>;
using contactsResult = pagedResult<Contact>;

// Every listed contact, sorted by its link: the linked ones by link (`list`), the ones
// without a link, and the ones whose link could not be read; and the error that ended the
// listing early, with what was gathered before it.
struct ContactListing : Gathered<ContactList> {
  std::vector<Contact> unlinked;
  std::vector<Contact> unreadable;
};

// Lists every contact and reads each one's "SalesforceID" link. A link that cannot be read
// or decoded is logged as a warning and its contact kept apart, so that the caller knows its
// customer may have a linked contact it cannot see; only a failure of the listing itself is
// returned as an error. The links of a page are read after it and before the next page,
// `concurrency` of them at a time (1: one after another), and sorted in listing order
// whichever answer comes first, so that the result does not depend on it. `keepGoing`,
// when given, is asked before each read of links: false ends the listing there, without
// error (the run is stopping).
ContactListing GetContacts(int concurrency = 1, const std::function<bool()>& keepGoing = {});

// Given by Post for a new contact without an e-mail address: Atera requires one to create a
// contact, so nothing is sent. Compare with Error::is.
extern const common::Error ErrContactWithoutEmail;

// Whether the contact has an e-mail address (not empty, not only blanks), which Atera
// needs to create it.
bool hasEmail(const Contact& contact);

// Whether Post writes the contact's link: always, or not when the contact was found by that
// very link (it already holds the value).
enum class Link { Write, AlreadyHeld };

// Creates the contact (EndUserID 0 or less) or updates it, filling a zero CreatedOn with the
// current time first, then sets EndUserID to the number in the answer's "ActionID" and
// writes the link `salesforceID` for that number (unless `link` says it is held already).
// A new contact whose Email is empty or blank is not sent: ErrContactWithoutEmail.
common::Status Post(Contact& contact, std::string_view salesforceID, Link link = Link::Write);

}  // namespace atera
