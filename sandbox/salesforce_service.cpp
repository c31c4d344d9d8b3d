/*
 * Plays the Salesforce side of the sandbox: it issues sessions, counts API calls, answers SOQL
 * queries page by page, and upserts, deletes and describes assets held in memory. The constructor
 * takes over the loaded records and builds the indexes that later calls look up. A query becomes a
 * list of row positions, which pageJson turns into answers; a write is checked by assetWrite and
 * then stored by writeAsset. Sessions, cursors, assets, the random source and the account and
 * contact records have a mutex each. Paging takes the cursor mutex before a record mutex, so code
 * holding a record mutex must not ask for the cursor one.
 */
#include "sandbox/salesforce_service.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "common/ascii.hpp"
#include "sandbox/service_answers.hpp"
#include "sandbox/soap_login.hpp"
#include "sandbox/time_text.hpp"
#include "sandbox/url_text.hpp"

namespace sandbox {

namespace {

// "a,b,c" as its items.
std::vector<std::string_view> splitCommas(std::string_view text) {
  // The items are views into `text`, which must outlive them. A comma at the end adds no empty
  // item, but a doubled one does: "a,,b" gives three items.
  std::vector<std::string_view> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// Both identifiers appear in the login answer and in the token answer's "id" address; the
// organization's also starts each session id.
constexpr std::string_view kOrganizationId = "00DSANDBOX00000001";
constexpr std::string_view kUserId = "005SANDBOX00000001";
// The daily API request limit reported in "Sforce-Limit-Info" (an Enterprise edition org's).
// The most records one sObject Collections request takes.
constexpr std::size_t kCollectionLimit = 200;

// The columns a query may name, in the spelling used as the record's member name. A query's own
// spelling is mapped to these before a record is read.
constexpr std::array<std::string_view, 10> kAccountFields = {
    "Id",    "Name",    "BillingStreet", "BillingCity", "BillingState", "BillingCountry", "BillingPostalCode",
    "Phone", "Website", "Type"};
constexpr std::array<std::string_view, 8> kContactFields = {"Id",    "FirstName", "LastName",    "Title",
                                                            "Email", "Phone",     "MobilePhone", "AccountId"};
constexpr std::array<std::string_view, 15> kAssetQueryFields = {"Id",
                                                                "Device_Guid__c",
                                                                "Name",
                                                                "Machine_Name__c",
                                                                "App_View_Url__c",
                                                                "Current_Logged_Users__c",
                                                                "Derniere_connexion_agent__c",
                                                                "Memory__c",
                                                                "OS__c",
                                                                "OS_Type__c",
                                                                "Processor__c",
                                                                "Vendor__c",
                                                                "Vendor_Brand_Model__c",
                                                                "Vendor_Serial_Number__c",
                                                                "Account__c"};

// The sizes are compared first because the views need not end in a null: strncasecmp then stays
// within both texts.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Returns the listed spelling, not the caller's: "billingcity" gives "BillingCity". A name outside
// the list gives nothing, which query reports as an unknown column.
template <std::size_t N>
std::optional<std::string> canonical(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (sameIgnoringCase(known, name)) return std::string(known);
  }
  return std::nullopt;
}

// Any object other than Account and Contact is taken as the asset object, so `object` has to come
// from queriedObject.
std::optional<std::string> canonicalField(const std::string& object, std::string_view field) {
  if (object == "Account") return canonical(kAccountFields, field);
  if (object == "Contact") return canonical(kContactFields, field);
  return canonical(kAssetQueryFields, field);
}

// A contact's condition on its account, "Account.Type": the account field, canonical.
std::optional<std::string> accountRelationField(std::string_view field) {
  // "account.type" gives "Account.Type". The size test also turns away "Account." with no field
  // behind it. matchingRows relies on this exact prefix when it cuts the field name out again.
  constexpr std::string_view kRelation = "Account.";
  if (field.size() <= kRelation.size() || !sameIgnoringCase(field.substr(0, kRelation.size()), kRelation))
    return std::nullopt;
  auto known = canonical(kAccountFields, field.substr(kRelation.size()));
  if (known) *known = std::string(kRelation) + *known;
  return known;
}

// The result is the canonical name, so later code can compare objects with a plain ==.
std::optional<std::string> queriedObject(std::string_view object) {
  for (std::string_view known : {std::string_view("Account"), std::string_view("Contact"), kAssetObject}) {
    if (sameIgnoringCase(object, known)) return std::string(known);
  }
  return std::nullopt;
}

// An error answer that also names the fields at fault, as Salesforce does for DML errors.
void answerRecordError(httplib::Response& res, const RecordError& error) {
  // "fields" is left out when the error names none; failedResult, in contrast, writes the list
  // even when it is empty.
  Json item;
  item["message"] = error.message;
  item["errorCode"] = error.statusCode;
  if (!error.fields.empty()) item["fields"] = error.fields;
  answerJson(res, 400, Json::array({item}).dump(), kSalesforceJson);
}

// One element of a collection's answer.
Json upsertResult(const std::string& id, bool created) {
  Json item;
  item["id"] = id;
  item["success"] = true;
  item["errors"] = Json::array();
  item["created"] = created;
  return item;
}

// The id is null because a failed upsert has no record to name; deleteCollection puts the
// requested id in afterwards.
Json failedResult(const RecordError& error) {
  Json item;
  item["id"] = nullptr;
  item["success"] = false;
  item["errors"] =
      Json::array({{{"statusCode", error.statusCode}, {"message", error.message}, {"fields", error.fields}}});
  return item;
}

// Standard base64 with padding, as the signature of a real token answer is written.
std::string base64(const std::string& bytes) {
  // Four characters for every three bytes begun: 32 bytes give 4 * 11 = 44. EVP_EncodeBlock also
  // writes a null after the text, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// 33 is the length of the media type. Only that prefix is compared, so a parameter such as ";
// charset=UTF-8" may follow it.
bool formContentType(const httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  return type.size() >= 33 && strncasecmp(type.data(), "application/x-www-form-urlencoded", 33) == 0;
}

// A text field is empty when absent, null or empty text: Salesforce answers null then.
Json fieldValue(const Json& record, const std::string& field) {
  // The three empty cases all become null, so neither a page nor a condition can tell them apart.
  const auto it = record.find(field);
  if (it == record.end() || it->is_null()) return nullptr;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return nullptr;
  return *it;
}

}  // namespace

// Moves the accounts and contacts out of `data`, which must not be read for them afterwards. A
// page size below 1 becomes 1, since a page of no rows would hand out locators that never advance.
SalesforceService::SalesforceService(DataSet& data, SalesforceCredentials credentials, std::int64_t pageSize,
                                     Changes& changes, AssetObject object)
    : credentials_(std::move(credentials)),
      pageSize_(static_cast<std::size_t>(std::max<std::int64_t>(1, pageSize))),
      changes_(changes),
      object_(std::move(object)),
      random_(std::random_device{}()) {
  accounts_ = std::move(data.salesforceAccounts);
  // The indexes hold positions in the vectors, not pointers. When two accounts share an Id, the
  // later one wins.
  for (std::size_t i = 0; i < accounts_.size(); ++i) accountIndex_[textMember(accounts_[i], "Id")] = i;
  contacts_ = std::move(data.salesforceContacts);
  for (std::size_t i = 0; i < contacts_.size(); ++i)
    contactsByAccount_[textMember(contacts_[i], "AccountId")].push_back(i);
  // An asset is kept as JSON text and parsed again whenever it is read. Its key goes through
  // externalIdKey, so lookups ignore letter case.
  for (Json& asset : data.salesforceAssets) {
    const std::string id = textMember(asset, "Id");
    assetByGuid_[externalIdKey(textMember(asset, std::string(kAssetKey)))] = assets_.size();
    assetIds_.insert(id);
    assets_.push_back({id, normalisedAsset(asset, object_).dump()});
  }
  // Assets before this position came with the data set and the ones after it were created by
  // requests; writeState tells them apart by it. deleteCollection has to keep it right.
  loadedAssets_ = assets_.size();
  nextAssetNumber_ = static_cast<std::int64_t>(assets_.size()) + 1;
}

// The result is the organization id, "!AQ" and 96 drawn characters. The lock is there because
// concurrent logins share one generator, and it is released before the callers take the session
// lock.
std::string SalesforceService::newSessionId() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  std::string id = fmt::format("{}!AQ", kOrganizationId);
  std::lock_guard lock(randomMutex_);
  for (int i = 0; i < 96; ++i) id += kAlphabet[random_() % kAlphabet.size()];
  return id;
}

// Both schemes are matched with their exact letter case and one space; what follows is looked up
// as it stands. A missing header is refused before the lock is taken.
bool SalesforceService::authorised(const httplib::Request& req) const {
  const std::string header = req.get_header_value("Authorization");
  std::string_view credential;
  if (header.starts_with("Bearer "))
    credential = std::string_view(header).substr(7);
  else if (header.starts_with("OAuth "))
    credential = std::string_view(header).substr(6);
  else
    return false;
  std::shared_lock lock(sessionMutex_);
  return sessions_.contains(std::string(credential));
}

// Returns how many sessions were ended. sessionOrder_ is left alone, so writeSessions still lists
// them.
std::size_t SalesforceService::expireSessions() {
  std::unique_lock lock(sessionMutex_);
  const std::size_t alive = sessions_.size();
  sessions_.clear();
  return alive;
}

namespace {

// The search goes on behind the inserted text, so a replacement that contains `what` is not
// replaced again.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// `form` is a copy, so the stored template keeps its placeholders: "{used}/{limit}" with 5 and 100
// gives "5/100".
std::string limitInfo(std::string form, std::int64_t used, std::int64_t limit) {
  replaceAll(form, "{used}", std::to_string(used));
  replaceAll(form, "{limit}", std::to_string(limit));
  return form;
}

}  // namespace

// Returns the usage text and whether the call is allowed. Until setAPIUsage is called, calls are
// counted and let through even beyond the limit.
APICall SalesforceService::countAPICall() {
  if (!allowanceEnforced_) return {limitInfo(limitInfoForm_, apiCalls_.fetch_add(1) + 1, apiLimit_), true};
  std::int64_t used = apiCalls_.load();
  // Takes one call from the allowance without passing the limit when requests race. A failed
  // exchange reloads `used`, and the limit is tested again. With 99 of 100 used, one caller gets
  // 100 and true; the next finds 100, adds nothing and gets false.
  while (used < apiLimit_ && !apiCalls_.compare_exchange_weak(used, used + 1)) {
  }
  if (used >= apiLimit_) return {limitInfo(limitInfoForm_, used, apiLimit_), false};
  // A successful exchange leaves `used` at the value before this call, hence the + 1.
  return {limitInfo(limitInfoForm_, used + 1, apiLimit_), true};
}

// Besides setting the numbers this turns enforcement on: with `used` equal to `limit`, the very
// next call is refused.
void SalesforceService::setAPIUsage(std::int64_t used, std::int64_t limit) {
  apiCalls_ = used;
  apiLimit_ = limit;
  allowanceEnforced_ = true;
}

// Checks the SOAP login and opens a session. A body that cannot be read and wrong credentials get
// the same fault, so a client cannot tell the two apart.
void SalesforceService::login(const std::string& version, const httplib::Request& req,
                              httplib::Response& res) {
  const auto request = readLoginRequest(req.body);
  if (!request) {
    return answerSoapFault(res, 500, "INVALID_LOGIN",
                           "Invalid username, password, security token; or user locked out.");
  }
  // The password field carries the password with the security token directly behind it: "pw" and
  // "TOK" must arrive as "pwTOK".
  if (request->username != credentials_.user ||
      request->password != credentials_.password + credentials_.securityToken) {
    return answerSoapFault(res, 500, "INVALID_LOGIN",
                           "Invalid username, password, security token; or user locked out.");
  }
  LoginAnswer answer;
  answer.serverUrl = fmt::format("{}/services/Soap/u/{}/{}", baseUrl_, version, kOrganizationId);
  answer.sessionId = newSessionId();
  answer.userId = kUserId;
  answer.organizationId = kOrganizationId;
  answer.userEmail = credentials_.user;
  answer.userFullName = "Camille Martin";
  answer.userName = credentials_.user;
  {
    // The session is stored before the answer is written, so the client's first request with it is
    // already accepted. sessions_ serves the lookup; sessionOrder_ keeps the order of issue.
    std::unique_lock lock(sessionMutex_);
    sessions_.insert(answer.sessionId);
    sessionOrder_.push_back(answer.sessionId);
  }
  res.status = 200;
  res.set_content(loginResponseXml(answer), kSoapXml);
}

// Issues a session for either of two grants, and authorised accepts it just like one from login.
void SalesforceService::token(const httplib::Request& req, httplib::Response& res) {
  // A body of another content type counts as an empty form, so it ends in "unsupported_grant_type"
  // rather than in an error about the body.
  const auto form = formContentType(req) ? parseForm(req.body) : std::map<std::string, std::string>{};
  const auto value = [&form](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  const std::string grant = value("grant_type");
  // Without a certificate the JWT grant fails this test and reaches the next branch, where it is
  // refused as unsupported. With one, the certificate object judges the assertion against the
  // client id, user, audience and present time, and no client secret is asked for.
  if (grant == "urn:ietf:params:oauth:grant-type:jwt-bearer" && jwtCertificate_) {
    const auto refused = jwtCertificate_->refusal(
        value("assertion"), {credentials_.clientId, credentials_.user, jwtAudience_}, Clock::now());
    if (refused) return answerOAuthError(res, 400, refused->error, refused->description);
  } else if (grant != "client_credentials") {
    return answerOAuthError(res, 400, "unsupported_grant_type", "grant type not supported");
  } else if (value("client_id") != credentials_.clientId ||
             value("client_secret") != credentials_.clientSecret) {
    return answerOAuthError(res, 400, "invalid_client", "invalid client credentials");
  }
  const std::string accessToken = newSessionId();
  {
    std::unique_lock lock(sessionMutex_);
    sessions_.insert(accessToken);
    sessionOrder_.push_back(accessToken);
  }
  // The signature is 32 random bytes, not computed from the other members; in base64 it is 44
  // characters long.
  std::string signatureBytes;
  {
    std::lock_guard lock(randomMutex_);
    for (int i = 0; i < 32; ++i) signatureBytes += static_cast<char>(random_() & 0xff);
  }
  Json body;
  body["access_token"] = accessToken;
  body["instance_url"] = baseUrl_;
  body["token_type"] = "Bearer";
  body["issued_at"] = epochMillisText(Clock::now());
  body["id"] = fmt::format("{}/id/{}/{}", baseUrl_, kOrganizationId, kUserId);
  body["signature"] = base64(signatureBytes);
  answerJson(res, 200, body.dump(), kSalesforceJson);
}

// Gives the positions of the records that meet the condition, or of all records without one, in
// stored order. The comparison is exact and respects letter case. An empty field reads as null, so
// a condition on empty text matches nothing.
std::vector<std::size_t> SalesforceService::matchingRows(
    const std::string& object, const std::optional<SoqlCondition>& condition) const {
  std::vector<std::size_t> rows;
  if (object == kAssetObject) {
    std::shared_lock lock(assetMutex_);
    for (std::size_t i = 0; i < assets_.size(); ++i) {
      if (!condition) {
        rows.push_back(i);
        continue;
      }
      // The text is parsed anew for each asset, so a conditional asset query costs a parse of the
      // whole store.
      const Json value = fieldValue(Json::parse(assets_[i].json), condition->field);
      if (value.is_string() && value.get_ref<const std::string&>() == condition->value) rows.push_back(i);
    }
    return rows;
  }
  // The constructor's index answers this case without a scan; an unknown account gives no rows.
  if (condition && object == "Contact" && condition->field == "AccountId") {
    const auto it = contactsByAccount_.find(condition->value);
    if (it != contactsByAccount_.end()) rows = it->second;
    return rows;
  }
  std::shared_lock lock(recordsMutex_);
  const std::vector<Json>& records = object == "Account" ? accounts_ : contacts_;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!condition) {
      rows.push_back(i);
      continue;
    }
    const Json* record = &records[i];
    std::string_view field = condition->field;
    // The condition is then tested on the account: "Account.Type" loses its 8 leading characters
    // and "Type" is read from the contact's account. A contact whose account is unknown never
    // matches.
    if (field.starts_with("Account.")) {  // a contact's account
      const auto account = accountIndex_.find(textMember(*record, "AccountId"));
      if (account == accountIndex_.end()) continue;
      record = &accounts_[account->second];
      field.remove_prefix(8);
    }
    const Json value = fieldValue(*record, std::string(field));
    if (value.is_string() && value.get_ref<const std::string&>() == condition->value) rows.push_back(i);
  }
  return rows;
}

// Writes one page, from `offset` up to the page size. With 5 rows, a page size of 2 and offset 2,
// `end` is 4, "done" is false and the next address ends in "-4"; at offset 4, `end` is 5 and
// "done" is true. totalSize is the count of the whole result, not of the page.
std::string SalesforceService::pageJson(const std::string& version, const Cursor& cursor, std::size_t offset,
                                        const std::string& locator) const {
  const bool assets = cursor.object == kAssetObject;
  // One lock covers the whole page, so no write can change the records while it is put together.
  std::shared_lock lock(assets ? assetMutex_ : recordsMutex_);
  const std::size_t end = std::min(cursor.rows.size(), offset + pageSize_);
  const bool done = end == cursor.rows.size();
  std::string out =
      fmt::format(R"({{"totalSize":{},"done":{},)", cursor.rows.size(), done ? "true" : "false");
  if (!done)
    out += fmt::format(R"("nextRecordsUrl":"/services/data/v{}/query/{}-{}",)", version, locator, end);
  out += "\"records\":[";
  for (std::size_t i = offset; i < end; ++i) {
    const std::size_t row = cursor.rows[i];
    const Json parsed = assets ? Json::parse(assets_[row].json) : Json();
    // In this const method the three choices are const lvalues of the same type, so the reference
    // binds without copying a record.
    const Json& record = assets ? parsed : cursor.object == "Account" ? accounts_[row] : contacts_[row];
    Json answer;
    answer["attributes"] = {{"type", cursor.object},
                            {"url", fmt::format("/services/data/v{}/sobjects/{}/{}", version, cursor.object,
                                                textMember(record, "Id"))}};
    // Members come in the order the query named them, and a field the record lacks is still
    // written, as null.
    for (const std::string& field : cursor.fields) answer[field] = fieldValue(record, field);
    if (i > offset) out += ',';
    out += answer.dump();
  }
  out += "]}";
  return out;
}

// Checks the text, the object, the selected fields and then the condition; the first failure is
// answered and ends the request.
void SalesforceService::query(const std::string& version, const httplib::Request& req,
                              httplib::Response& res) {
  if (!req.has_param("q"))
    return answerSalesforceError(res, 400, "A query string has to be specified", "MALFORMED_QUERY");
  const std::string text = req.get_param_value("q");
  const auto parsed = parseSoql(text);
  if (!parsed) return answerSalesforceError(res, 400, parsed.error(), "MALFORMED_QUERY");
  Cursor cursor;
  if (auto object = queriedObject(parsed->object)) {
    cursor.object = std::move(*object);
  } else {
    return answerSalesforceError(res, 400, fmt::format("sObject type '{}' is not supported.", parsed->object),
                                 "MALFORMED_QUERY");
  }
  const auto noColumn = [&](const std::string& field) {
    answerSalesforceError(res, 400, fmt::format("No such column '{}' on entity '{}'.", field, cursor.object),
                          "MALFORMED_QUERY");
  };
  for (const std::string& field : parsed->fields) {
    auto known = canonicalField(cursor.object, field);
    if (!known) return noColumn(field);
    cursor.fields.push_back(std::move(*known));
  }
  // A copy, because the field name is replaced by its canonical spelling and `parsed` is const.
  std::optional<SoqlCondition> condition = parsed->condition;
  if (condition) {
    auto known = canonicalField(cursor.object, condition->field);
    // Just contacts may be filtered through their account; such a field cannot be selected, since
    // the loop above does not try it.
    if (!known && cursor.object == "Contact") known = accountRelationField(condition->field);
    if (!known) return noColumn(condition->field);
    condition->field = std::move(*known);
  }
  cursor.rows = matchingRows(cursor.object, condition);
  std::string locator;
  // A cursor is kept only when a second page is needed: a result of exactly pageSize_ rows is
  // answered whole and leaves nothing behind.
  if (cursor.rows.size() > pageSize_) {
    std::unique_lock lock(cursorMutex_);
    locator = fmt::format("01gSANDBOX{}", nextCursor_++);
    // The page has to be built before the next line moves the cursor away.
    const std::string page = pageJson(version, cursor, 0, locator);
    cursors_.emplace(locator, std::move(cursor));
    lock.unlock();
    return answerJson(res, 200, page, kSalesforceJson);
  }
  answerJson(res, 200, pageJson(version, cursor, 0, locator), kSalesforceJson);
}

// Splits a locator at its last "-": "01gSANDBOX3-2000" is cursor "01gSANDBOX3" from row 2000. The
// cursor stays in place, so the same page can be asked for again.
void SalesforceService::queryMore(const std::string& version, const std::string& locator,
                                  httplib::Response& res) const {
  const std::size_t dash = locator.rfind('-');
  std::size_t offset = 0;
  bool valid = dash != std::string::npos;
  if (valid) {
    const auto [end, ec] =
        std::from_chars(locator.data() + dash + 1, locator.data() + locator.size(), offset);
    // The digits must reach the end of the locator. As `offset` is unsigned, from_chars takes no
    // minus sign, and no digits at all is an error too.
    valid = ec == std::errc() && end == locator.data() + locator.size();
  }
  std::shared_lock lock(cursorMutex_);
  const auto it = valid ? cursors_.find(locator.substr(0, dash)) : cursors_.end();
  // An offset equal to the row count is allowed and gives an empty last page.
  if (it == cursors_.end() || offset > it->second.rows.size()) {
    return answerSalesforceError(res, 400, "invalid query locator", "INVALID_QUERY_LOCATOR");
  }
  answerJson(res, 200, pageJson(version, it->second, offset, it->first), kSalesforceJson);
}

// The caller must hold assetMutex_ exclusively, as writeAsset's callers do. Number 7 gives
// "a0XSANDBOX00000007", 18 characters, a length deleteCollection accepts.
std::string SalesforceService::newAssetId() {
  std::string id;
  // Loaded assets may already use such an id, so taken numbers are skipped. Deleting leaves the id
  // in assetIds_, so it is not given out again.
  do {
    id = fmt::format("a0XSANDBOX{:08}", nextAssetNumber_++);
  } while (assetIds_.contains(id));
  assetIds_.insert(id);
  return id;
}

// Checks a record and returns the fields to store, changing nothing. `skip` names members handed
// to storedAssetFields as not to be stored.
std::expected<Json, RecordError> SalesforceService::assetWrite(const Json& record,
                                                               std::span<const std::string_view> skip) const {
  auto fields = storedAssetFields(record, object_, skip);
  if (!fields) return fields;
  // Only the sent fields are looked at, so an update must name the account too, even when the
  // stored asset already has one.
  const std::string account = textMember(*fields, "Account__c");
  if (account.empty())
    return std::unexpected(
        RecordError{"REQUIRED_FIELD_MISSING", "Required fields are missing: [Account__c]", {"Account__c"}});
  if (!accountIndex_.contains(account))
    return std::unexpected(
        RecordError{"INVALID_CROSS_REFERENCE_KEY", "invalid cross reference id", {"Account__c"}});
  return fields;
}

// Salesforce matches an external id without regard to letter case (the field's default):
// an upsert of "ABC" updates the record of "abc", which keeps its own spelling.
std::string SalesforceService::externalIdKey(std::string_view id) { return common::asciiLowered(id); }

// Creates or updates one asset; the caller must hold assetMutex_ exclusively and have passed the
// fields through assetWrite, because nothing is checked here.
SalesforceService::Written SalesforceService::writeAsset(const std::string& guid, const Json& fields) {
  // Kept in the sender's spelling, which wasSent compares exactly.
  sentGuids_.insert(guid);
  if (const auto found = assetByGuid_.find(externalIdKey(guid)); found != assetByGuid_.end()) {
    Asset& asset = assets_[found->second];
    Json record = Json::parse(asset.json);
    // A merge: members that were not sent keep their stored value, and the asset keeps its Id.
    for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = *it;
    asset.json = orderedAsset(record, object_).dump();
    Changes::add(changes_.assetsUpdated);
    return {asset.id, false};
  }
  Json record;
  record["Id"] = newAssetId();
  record[std::string(kAssetKey)] = guid;
  for (auto it = fields.begin(); it != fields.end(); ++it) record[it.key()] = *it;
  const std::string id = record["Id"].get<std::string>();
  // The size before push_back is the position the new asset is about to get; the two statements
  // must stay in this order.
  assetByGuid_[externalIdKey(guid)] = assets_.size();
  assets_.push_back({id, orderedAsset(record, object_).dump()});
  Changes::add(changes_.assetsCreated);
  return {id, true};
}

// Checks run from the address to the body to the fields, and the lock is taken for the write
// alone. A created asset is answered with 201 and its id, an updated one with 204 and no body.
void SalesforceService::upsert(const std::string& objectType, const std::string& field,
                               const std::string& externalId, const httplib::Request& req,
                               httplib::Response& res, const RecordFault& fault) {
  if (objectType != kAssetObject) {
    return answerSalesforceError(res, 404, fmt::format("The requested resource does not exist"), "NOT_FOUND");
  }
  if (field != kAssetKey || externalId.empty()) {
    return answerSalesforceError(
        res, 404, fmt::format("Provided external ID field does not exist or is not accessible: {}", field),
        "NOT_FOUND");
  }
  // With false as the last argument, a syntax error gives a discarded value instead of an
  // exception.
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded())
    return answerSalesforceError(res, 400, "Unexpected character in the body", "JSON_PARSER_ERROR");
  if (!body.is_object()) {
    return answerSalesforceError(res, 400, "Json Deserialization failed: the body must be a JSON object",
                                 "JSON_PARSER_ERROR");
  }
  if (body.contains(std::string(kAssetKey))) {
    return answerRecordError(
        res, {"INVALID_FIELD",
              "Device_Guid__c: the external ID field is given in the address, not in the body",
              {std::string(kAssetKey)}});
  }
  // The injected fault is asked before the fields are checked, so it wins over a field error in
  // the same request.
  if (const auto failed = fault(req.target + " " + req.body)) return answerRecordError(res, *failed);
  const auto fields = assetWrite(body, {});
  if (!fields) return answerRecordError(res, fields.error());

  std::unique_lock lock(assetMutex_);
  const Written written = writeAsset(externalId, *fields);
  lock.unlock();
  if (!written.created) {
    res.status = 204;
    return;
  }
  answerJson(res, 201, upsertResult(written.id, true).dump(), kSalesforceJson);
}

// Upserts up to 200 assets in one call. Once the request itself is well formed the status is 200
// even if records failed; each record's outcome stands at its own position in the answer.
void SalesforceService::upsertCollection(const std::string& objectType, const std::string& field,
                                         const httplib::Request& req, httplib::Response& res,
                                         const RecordFault& fault) {
  if (objectType != kAssetObject) {
    return answerSalesforceError(res, 404, "The requested resource does not exist", "NOT_FOUND");
  }
  if (field != kAssetKey) {
    return answerSalesforceError(
        res, 404, fmt::format("Provided external ID field does not exist or is not accessible: {}", field),
        "NOT_FOUND");
  }
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded())
    return answerSalesforceError(res, 400, "Unexpected character in the body", "JSON_PARSER_ERROR");
  // find is called on an object only; for other bodies both iterators are the end, and the test
  // below stops at is_object before it uses them.
  const auto records = body.is_object() ? body.find("records") : body.end();
  const auto allOrNone = body.is_object() ? body.find("allOrNone") : body.end();
  if (!body.is_object() || records == body.end() || !records->is_array() ||
      (allOrNone != body.end() && !allOrNone->is_boolean())) {
    return answerSalesforceError(
        res, 400, "Json Deserialization failed: the body must be {\"allOrNone\":..,\"records\":[..]}",
        "JSON_PARSER_ERROR");
  }
  if (records->size() > kCollectionLimit) {
    return answerSalesforceError(res, 400,
                                 "record limit reached. cannot submit more than 200 records into this call",
                                 "EXCEEDED_ID_LIMIT");
  }

  // Every record is checked first; the writes then happen in order under one lock.
  std::unordered_map<std::string, int> occurrences;
  // Counting before checking makes all copies of an identifier fail, not just the later ones:
  // "ABC" and "abc" share a key with count 2, so both are refused. Records without an identifier
  // share the empty key, but the check for a missing one comes earlier.
  for (const Json& record : *records) {
    if (record.is_object()) ++occurrences[externalIdKey(textMember(record, std::string(kAssetKey)))];
  }
  // These members are expected in a collection record, yet they are not asset fields to store; the
  // identifier is given to writeAsset separately.
  static constexpr std::array<std::string_view, 2> kNotWritten = {"attributes", kAssetKey};
  std::vector<std::expected<Json, RecordError>> checked;
  bool anyFailed = false;
  for (const Json& record : *records) {
    // The checks run in order and the first failure becomes the record's result. The fault is
    // asked only for records that passed the type, identifier and duplicate checks.
    checked.push_back([&]() -> std::expected<Json, RecordError> {
      if (!record.is_object())
        return std::unexpected(RecordError{"JSON_PARSER_ERROR", "a record must be a JSON object", {}});
      const auto attributes = record.find("attributes");
      if (attributes == record.end() || !attributes->is_object() ||
          textMember(*attributes, "type") != kAssetObject)
        return std::unexpected(RecordError{"INVALID_TYPE", "Must send a concrete entity type.", {}});
      const std::string guid = textMember(record, std::string(kAssetKey));
      if (guid.empty()) {
        return std::unexpected(RecordError{"REQUIRED_FIELD_MISSING",
                                           "Required fields are missing: [Device_Guid__c]",
                                           {std::string(kAssetKey)}});
      }
      if (occurrences[externalIdKey(guid)] > 1) {
        return std::unexpected(RecordError{"DUPLICATE_VALUE",
                                           fmt::format("Duplicate external id specified: {}", guid),
                                           {std::string(kAssetKey)}});
      }
      if (auto failed = fault(record.dump())) return std::unexpected(std::move(*failed));
      return assetWrite(record, kNotWritten);
    }());
    anyFailed = anyFailed || !checked.back();
  }
  // Without "allOrNone" the valid records are written beside the failed ones. The end test must
  // come before the value is read.
  const bool rollBack = anyFailed && allOrNone != body.end() && allOrNone->get<bool>();

  Json answer = Json::array();
  std::unique_lock lock(assetMutex_);
  // Rolling back needs no undoing: the decision is made before the first write, so valid records
  // are merely reported as rolled back.
  for (std::size_t i = 0; i < checked.size(); ++i) {
    if (!checked[i]) {
      answer.push_back(failedResult(checked[i].error()));
    } else if (rollBack) {
      answer.push_back(
          failedResult({"ALL_OR_NONE_OPERATION_ROLLED_BACK",
                        "Record rolled back because not all records were valid and the request was "
                        "using AllOrNone header",
                        {}}));
    } else {
      const Written written = writeAsset(textMember((*records)[i], std::string(kAssetKey)), *checked[i]);
      answer.push_back(upsertResult(written.id, written.created));
    }
  }
  lock.unlock();
  answerJson(res, 200, answer.dump(), kSalesforceJson);
}

// Deletes up to 200 assets by Id, deciding on the whole list before removing anything. The answer
// follows the order of the ids.
void SalesforceService::deleteCollection(const httplib::Request& req, httplib::Response& res,
                                         const RecordFault& fault) {
  const std::string list = req.get_param_value("ids");
  const std::string allOrNoneText = req.get_param_value("allOrNone");
  if (list.empty()) {
    return answerSalesforceError(res, 400, "ids parameter is required", "INVALID_FIELD");
  }
  if (!allOrNoneText.empty() && allOrNoneText != "true" && allOrNoneText != "false") {
    return answerSalesforceError(res, 400, "allOrNone must be true or false", "INVALID_FIELD");
  }
  std::vector<std::string> ids;
  // Running while start <= size keeps an empty last item: "a," gives "a" and "", and the empty one
  // is later refused as malformed.
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    ids.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  if (ids.size() > kCollectionLimit) {
    return answerSalesforceError(res, 400,
                                 "record limit reached. cannot submit more than 200 records into this call",
                                 "EXCEEDED_ID_LIMIT");
  }
  // Held from the checks to the last removal, so another request cannot change the assets in
  // between. The fault runs under it as well and must not call a method that takes assetMutex_.
  std::unique_lock lock(assetMutex_);
  std::vector<std::optional<RecordError>> checked;
  checked.reserve(ids.size());
  for (const std::string& id : ids) {
    checked.push_back([&]() -> std::optional<RecordError> {
      // Must come before the lookup in assetIds_, which still contains deleted ids; otherwise a
      // second deletion would not be reported as such.
      if (deletedAssetIds_.contains(id)) return RecordError{"ENTITY_IS_DELETED", "entity is deleted", {}};
      if (id.size() != 15 && id.size() != 18) return RecordError{"MALFORMED_ID", "malformed id " + id, {}};
      if (!assetIds_.contains(id))
        return RecordError{"INVALID_CROSS_REFERENCE_KEY", "invalid cross reference id", {}};
      return fault(id);
    }());
  }
  const bool anyFailed =
      std::any_of(checked.begin(), checked.end(), [](const auto& e) { return e.has_value(); });
  const bool rollBack = anyFailed && allOrNoneText == "true";
  Json answer = Json::array();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (checked[i]) {
      Json failed = failedResult(*checked[i]);
      // A refused id is named in its result, while a rolled-back one keeps the null from
      // failedResult.
      failed["id"] = ids[i];
      answer.push_back(std::move(failed));
      continue;
    }
    if (rollBack) {
      answer.push_back(
          failedResult({"ALL_OR_NONE_OPERATION_ROLLED_BACK",
                        "Record rolled back because not all records were valid and the request was "
                        "using AllOrNone header",
                        {}}));
      continue;
    }
    const auto at =
        std::find_if(assets_.begin(), assets_.end(), [&](const Asset& a) { return a.id == ids[i]; });
    if (at != assets_.end()) {
      const auto place = static_cast<std::size_t>(at - assets_.begin());
      // Removing a loaded asset moves the border down by one: with 3 loaded and position 1
      // removed, it becomes 2 and still parts loaded assets from created ones.
      if (place < loadedAssets_) --loadedAssets_;
      assets_.erase(at);
      // Erasing shifts the position of all later assets, so the index is rebuilt in full; each
      // deletion therefore parses all remaining assets.
      assetByGuid_.clear();
      for (std::size_t k = 0; k < assets_.size(); ++k) {
        const Json record = Json::parse(assets_[k].json);
        assetByGuid_[externalIdKey(textMember(record, std::string(kAssetKey)))] = k;
      }
    }
    deletedAssetIds_.insert(ids[i]);
    Changes::add(changes_.assetsDeleted);
    Json item;
    item["id"] = ids[i];
    item["success"] = true;
    item["errors"] = Json::array();
    answer.push_back(std::move(item));
  }
  lock.unlock();
  answerJson(res, 200, answer.dump(), kSalesforceJson);
}

// Describes the asset object from its field definitions, after applying the limits in
// fieldAccess_.
void SalesforceService::describe(const std::string& objectType, httplib::Response& res) const {
  if (objectType != kAssetObject) {
    return answerSalesforceError(res, 404, "The requested resource does not exist", "NOT_FOUND");
  }
  // The members of Salesforce's answer that tell what a user may do with the object, which
  // field is its external id, and what each field holds; the real answer has many more.
  const auto describeType = [](const AssetField& f) -> std::string_view {
    // The metadata type is asked first, because it gives "textarea" whatever `f.type` says.
    if (f.metadataType == "LongTextArea") return "textarea";
    switch (f.type) {
      case AssetFieldType::Number:
        return "double";
      case AssetFieldType::DateTime:
        return "datetime";
      case AssetFieldType::Reference:
        return "reference";
      case AssetFieldType::Text:
        break;
    }
    return "string";
  };
  // Looks for "name:hidden" or "name:readonly" as a whole item of fieldAccess_, letter case
  // included; the first match in the list decides. The views returned point to literals, so they
  // stay valid after the local strings are gone.
  const auto access = [this](std::string_view name) {
    const std::string hidden = fmt::format("{}:hidden", name);
    const std::string readonly = fmt::format("{}:readonly", name);
    for (std::string_view item : splitCommas(fieldAccess_)) {
      if (item == hidden) return std::string_view("hidden");
      if (item == readonly) return std::string_view("readonly");
    }
    return std::string_view();
  };
  Json fields = Json::array();
  // A hidden field is left out of the answer entirely; a readonly one stays, with both write flags
  // turned to false.
  const auto add = [&](Json f) {
    const std::string_view limited = access(f["name"].get<std::string>());
    if (limited == "hidden") return;
    if (limited == "readonly") f["createable"] = f["updateable"] = false;
    fields.push_back(std::move(f));
  };
  // Id passes through `add` like the others, so fieldAccess_ can hide it too.
  add(Json{{"name", "Id"},
           {"type", "id"},
           {"length", 18},
           {"externalId", false},
           {"idLookup", true},
           {"unique", false},
           {"nameField", false},
           {"createable", false},
           {"updateable", false}});
  for (const AssetField& f : object_.fields) {
    Json field{{"name", f.name},
               {"type", describeType(f)},
               {"length", f.length},
               {"externalId", f.externalId},
               {"idLookup", f.externalId || f.name == "Name"},
               {"unique", f.unique},
               {"caseSensitive", f.caseSensitive},
               {"nameField", f.name == "Name"},
               {"createable", true},
               {"updateable", true}};
    if (f.type == AssetFieldType::Number) {
      field["precision"] = f.precision;
      field["scale"] = f.scale;
    }
    // A list even for a single target object.
    if (f.type == AssetFieldType::Reference) field["referenceTo"] = Json::array({f.referenceTo});
    add(std::move(field));
  }
  Json answer;
  answer["name"] = kAssetObject;
  answer["label"] = "Asset Atera";
  answer["custom"] = true;
  answer["queryable"] = true;
  // These flags describe the object and stay true whatever fieldAccess_ says about its fields.
  answer["createable"] = true;
  answer["deletable"] = true;
  answer["updateable"] = true;
  answer["fields"] = std::move(fields);
  answerJson(res, 200, answer.dump(), kSalesforceJson);
}

void SalesforceService::mutate(const Mutation& mutation, MutationCounts& counts) {
  // A source of its own per kind, so that the accounts picked do not depend on the contacts.
  Seeded accountRandom(mutation.seed * 4 + 1);
  // Seed 3 gives 13 for accounts and 14 for contacts; the factor 4 keeps neighbouring seeds from
  // sharing a source, as seed 4 gives 17 and 18.
  Seeded contactRandom(mutation.seed * 4 + 2);
  // Exclusive, since records change in place while queries read them under a shared lock. The
  // counts are added to, not reset.
  std::unique_lock lock(recordsMutex_);
  for (std::size_t i : pickShare(accounts_.size(), mutation.percent, accountRandom)) {
    alterAccount(accounts_[i], accountRandom);
    ++counts.accounts;
  }
  for (std::size_t i : pickShare(contacts_.size(), mutation.percent, contactRandom)) {
    alterContact(contacts_[i], contactRandom);
    ++counts.contacts;
  }
}

// Appends the state to `out` as one JSON object. Records and assets are locked one after the
// other, so a write may fall between the two parts.
void SalesforceService::writeState(std::string& out, bool comparable) const {
  const auto list = [&out](const std::vector<Json>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      out += items[i].dump();
    }
    out += ']';
  };
  {
    std::shared_lock lock(recordsMutex_);
    out += "{\"accounts\":";
    list(accounts_);
    out += ",\"contacts\":";
    list(contacts_);
  }
  out += ",\"assets\":[";
  std::shared_lock lock(assetMutex_);
  // The plain form copies the stored texts in stored order.
  if (!comparable) {
    for (std::size_t i = 0; i < assets_.size(); ++i) {
      if (i > 0) out += ',';
      out += assets_[i].json;
    }
  } else {
    // The comparable form removes what depends on the order of arrival, so two runs that wrote the
    // same assets give the same text.
    std::vector<std::pair<std::string, std::string>> byGuid;  // Device_Guid__c, record
    for (std::size_t i = 0; i < assets_.size(); ++i) {
      Json record = Json::parse(assets_[i].json);
      // Created assets got their Id from a counter, so it is dropped; with loadedAssets_ at 2,
      // positions 0 and 1 keep theirs.
      if (i >= loadedAssets_) record.erase("Id");
      byGuid.emplace_back(textMember(record, std::string(kAssetKey)), record.dump());
    }
    // Sorts by identifier, then by record text.
    std::sort(byGuid.begin(), byGuid.end());
    for (std::size_t i = 0; i < byGuid.size(); ++i) {
      if (i > 0) out += ',';
      out += byGuid[i].second;
    }
  }
  out += "]}";
}

// Tells whether a write for this identifier was stored, in exactly this spelling. It stays true
// after the asset is deleted.
bool SalesforceService::wasSent(const std::string& deviceGuid) const {
  std::shared_lock lock(assetMutex_);
  return sentGuids_.contains(deviceGuid);
}

}  // namespace sandbox

namespace sandbox {

// Appends a JSON array of the session ids from login and token, oldest first, including those
// ended by expireSessions.
void SalesforceService::writeSessions(std::string& out) const {
  std::shared_lock lock(sessionMutex_);
  out += Json(sessionOrder_).dump();
}

}  // namespace sandbox
