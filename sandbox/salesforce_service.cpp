#include "sandbox/salesforce_service.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "sandbox/service_answers.hpp"
#include "sandbox/soap_login.hpp"
#include "sandbox/time_text.hpp"
#include "sandbox/url_text.hpp"

namespace sandbox {

namespace {

constexpr std::string_view kOrganizationId = "00DSANDBOX00000001";
constexpr std::string_view kUserId = "005SANDBOX00000001";
constexpr std::string_view kAssetObject = "Asset_Atera__c";
constexpr std::string_view kAssetKey = "Device_Guid__c";
// The daily API request limit reported in "Sforce-Limit-Info" (an Enterprise edition org's).
constexpr std::int64_t kDailyAPILimit = 15000;

constexpr std::array<std::string_view, 10> kAccountFields = {
    "Id",    "Name",    "BillingStreet", "BillingCity", "BillingState", "BillingCountry", "BillingPostalCode",
    "Phone", "Website", "Type"};
constexpr std::array<std::string_view, 8> kContactFields = {"Id",    "FirstName", "LastName",    "Title",
                                                            "Email", "Phone",     "MobilePhone", "AccountId"};

struct AssetField {
  std::string_view name;
  bool number;
};

constexpr std::array<AssetField, 13> kAssetFields = {{
    {"Name", false},
    {"Machine_Name__c", false},
    {"App_View_Url__c", false},
    {"Current_Logged_Users__c", false},
    {"Derniere_connexion_agent__c", false},
    {"Memory__c", true},
    {"OS__c", false},
    {"OS_Type__c", false},
    {"Processor__c", false},
    {"Vendor__c", false},
    {"Vendor_Brand_Model__c", false},
    {"Vendor_Serial_Number__c", false},
    {"Account__c", false},
}};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <std::size_t N>
std::optional<std::string> canonical(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::string_view known : names) {
    if (sameIgnoringCase(known, name)) return std::string(known);
  }
  return std::nullopt;
}

std::optional<std::string> canonicalField(const std::string& object, std::string_view field) {
  return object == "Account" ? canonical(kAccountFields, field) : canonical(kContactFields, field);
}

// An error answer that also names the fields at fault, as Salesforce does for DML errors.
void answerFieldError(httplib::Response& res, std::string_view message, std::string_view code,
                      std::string_view field) {
  Json item;
  item["message"] = message;
  item["errorCode"] = code;
  item["fields"] = Json::array({field});
  answerJson(res, 400, Json::array({item}).dump(), kSalesforceJson);
}

// Standard base64 with padding, as the signature of a real token answer is written.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

bool formContentType(const httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  return type.size() >= 33 && strncasecmp(type.data(), "application/x-www-form-urlencoded", 33) == 0;
}

// A text field is empty when absent, null or empty text: Salesforce answers null then.
Json fieldValue(const Json& record, const std::string& field) {
  const auto it = record.find(field);
  if (it == record.end() || it->is_null()) return nullptr;
  if (it->is_string() && it->get_ref<const std::string&>().empty()) return nullptr;
  return *it;
}

}  // namespace

SalesforceService::SalesforceService(DataSet& data, SalesforceCredentials credentials, std::int64_t pageSize,
                                     Changes& changes)
    : credentials_(std::move(credentials)),
      pageSize_(static_cast<std::size_t>(std::max<std::int64_t>(1, pageSize))),
      changes_(changes),
      random_(std::random_device{}()) {
  accounts_ = std::move(data.salesforceAccounts);
  for (std::size_t i = 0; i < accounts_.size(); ++i) accountIndex_[textMember(accounts_[i], "Id")] = i;
  contacts_ = std::move(data.salesforceContacts);
  for (std::size_t i = 0; i < contacts_.size(); ++i)
    contactsByAccount_[textMember(contacts_[i], "AccountId")].push_back(i);
  for (Json& asset : data.salesforceAssets) {
    const std::string id = textMember(asset, "Id");
    assetByGuid_[textMember(asset, std::string(kAssetKey))] = assets_.size();
    assetIds_.insert(id);
    assets_.push_back({id, asset.dump()});
  }
  nextAssetNumber_ = static_cast<std::int64_t>(assets_.size()) + 1;
}

std::string SalesforceService::newSessionId() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  std::string id = fmt::format("{}!AQ", kOrganizationId);
  std::lock_guard lock(randomMutex_);
  for (int i = 0; i < 96; ++i) id += kAlphabet[random_() % kAlphabet.size()];
  return id;
}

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

std::size_t SalesforceService::expireSessions() {
  std::unique_lock lock(sessionMutex_);
  const std::size_t alive = sessions_.size();
  sessions_.clear();
  return alive;
}

std::string SalesforceService::countAPICall() {
  return fmt::format("api-usage={}/{}", apiCalls_.fetch_add(1) + 1, kDailyAPILimit);
}

void SalesforceService::login(const std::string& version, const httplib::Request& req,
                              httplib::Response& res) {
  const auto request = readLoginRequest(req.body);
  if (!request) {
    return answerSoapFault(res, 500, "INVALID_LOGIN",
                           "Invalid username, password, security token; or user locked out.");
  }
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
    std::unique_lock lock(sessionMutex_);
    sessions_.insert(answer.sessionId);
    sessionOrder_.push_back(answer.sessionId);
  }
  res.status = 200;
  res.set_content(loginResponseXml(answer), kSoapXml);
}

void SalesforceService::token(const httplib::Request& req, httplib::Response& res) {
  const auto form = formContentType(req) ? parseForm(req.body) : std::map<std::string, std::string>{};
  const auto value = [&form](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  if (value("grant_type") != "client_credentials") {
    return answerOAuthError(res, 400, "unsupported_grant_type", "grant type not supported");
  }
  if (value("client_id") != credentials_.clientId || value("client_secret") != credentials_.clientSecret) {
    return answerOAuthError(res, 400, "invalid_client", "invalid client credentials");
  }
  const std::string accessToken = newSessionId();
  {
    std::unique_lock lock(sessionMutex_);
    sessions_.insert(accessToken);
    sessionOrder_.push_back(accessToken);
  }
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

const std::vector<Json>& SalesforceService::recordsOf(const std::string& object) const {
  return object == "Account" ? accounts_ : contacts_;
}

std::vector<std::size_t> SalesforceService::matchingRows(
    const std::string& object, const std::optional<SoqlCondition>& condition) const {
  const std::vector<Json>& records = recordsOf(object);
  std::vector<std::size_t> rows;
  if (condition && object == "Contact" && condition->field == "AccountId") {
    const auto it = contactsByAccount_.find(condition->value);
    if (it != contactsByAccount_.end()) rows = it->second;
    return rows;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!condition) {
      rows.push_back(i);
      continue;
    }
    const Json value = fieldValue(records[i], condition->field);
    if (value.is_string() && value.get_ref<const std::string&>() == condition->value) rows.push_back(i);
  }
  return rows;
}

std::string SalesforceService::pageJson(const std::string& version, const Cursor& cursor, std::size_t offset,
                                        const std::string& locator) const {
  const std::vector<Json>& records = recordsOf(cursor.object);
  const std::size_t end = std::min(cursor.rows.size(), offset + pageSize_);
  const bool done = end == cursor.rows.size();
  std::string out =
      fmt::format(R"({{"totalSize":{},"done":{},)", cursor.rows.size(), done ? "true" : "false");
  if (!done)
    out += fmt::format(R"("nextRecordsUrl":"/services/data/v{}/query/{}-{}",)", version, locator, end);
  out += "\"records\":[";
  for (std::size_t i = offset; i < end; ++i) {
    const Json& record = records[cursor.rows[i]];
    Json row;
    row["attributes"] = {{"type", cursor.object},
                         {"url", fmt::format("/services/data/v{}/sobjects/{}/{}", version, cursor.object,
                                             textMember(record, "Id"))}};
    for (const std::string& field : cursor.fields) row[field] = fieldValue(record, field);
    if (i > offset) out += ',';
    out += row.dump();
  }
  out += "]}";
  return out;
}

void SalesforceService::query(const std::string& version, const httplib::Request& req,
                              httplib::Response& res) {
  if (!req.has_param("q"))
    return answerSalesforceError(res, 400, "A query string has to be specified", "MALFORMED_QUERY");
  const std::string text = req.get_param_value("q");
  const auto parsed = parseSoql(text);
  if (!parsed) return answerSalesforceError(res, 400, parsed.error(), "MALFORMED_QUERY");
  Cursor cursor;
  if (sameIgnoringCase(parsed->object, "Account"))
    cursor.object = "Account";
  else if (sameIgnoringCase(parsed->object, "Contact"))
    cursor.object = "Contact";
  else {
    return answerSalesforceError(res, 400, fmt::format("sObject type '{}' is not supported.", parsed->object),
                                 "MALFORMED_QUERY");
  }
  for (const std::string& field : parsed->fields) {
    auto known = canonicalField(cursor.object, field);
    if (!known) {
      return answerSalesforceError(res, 400,
                                   fmt::format("No such column '{}' on entity '{}'.", field, cursor.object),
                                   "MALFORMED_QUERY");
    }
    cursor.fields.push_back(std::move(*known));
  }
  std::optional<SoqlCondition> condition = parsed->condition;
  if (condition) {
    auto known = canonicalField(cursor.object, condition->field);
    if (!known) {
      return answerSalesforceError(
          res, 400, fmt::format("No such column '{}' on entity '{}'.", condition->field, cursor.object),
          "MALFORMED_QUERY");
    }
    condition->field = std::move(*known);
  }
  cursor.rows = matchingRows(cursor.object, condition);
  std::string locator;
  if (cursor.rows.size() > pageSize_) {
    std::unique_lock lock(cursorMutex_);
    locator = fmt::format("01gSANDBOX{}", nextCursor_++);
    const std::string page = pageJson(version, cursor, 0, locator);
    cursors_.emplace(locator, std::move(cursor));
    lock.unlock();
    return answerJson(res, 200, page, kSalesforceJson);
  }
  answerJson(res, 200, pageJson(version, cursor, 0, locator), kSalesforceJson);
}

void SalesforceService::queryMore(const std::string& version, const std::string& locator,
                                  httplib::Response& res) const {
  const std::size_t dash = locator.rfind('-');
  std::size_t offset = 0;
  bool valid = dash != std::string::npos;
  if (valid) {
    const auto [end, ec] =
        std::from_chars(locator.data() + dash + 1, locator.data() + locator.size(), offset);
    valid = ec == std::errc() && end == locator.data() + locator.size();
  }
  std::shared_lock lock(cursorMutex_);
  const auto it = valid ? cursors_.find(locator.substr(0, dash)) : cursors_.end();
  if (it == cursors_.end() || offset > it->second.rows.size()) {
    return answerSalesforceError(res, 400, "invalid query locator", "INVALID_QUERY_LOCATOR");
  }
  answerJson(res, 200, pageJson(version, it->second, offset, it->first), kSalesforceJson);
}

std::string SalesforceService::newAssetId() {
  std::string id;
  do {
    id = fmt::format("a0XSANDBOX{:08}", nextAssetNumber_++);
  } while (assetIds_.contains(id));
  assetIds_.insert(id);
  return id;
}

void SalesforceService::upsert(const std::string& objectType, const std::string& field,
                               const std::string& externalId, const httplib::Request& req,
                               httplib::Response& res) {
  if (objectType != kAssetObject) {
    return answerSalesforceError(res, 404, fmt::format("The requested resource does not exist"), "NOT_FOUND");
  }
  if (field != kAssetKey || externalId.empty()) {
    return answerSalesforceError(
        res, 404, fmt::format("Provided external ID field does not exist or is not accessible: {}", field),
        "NOT_FOUND");
  }
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded())
    return answerSalesforceError(res, 400, "Unexpected character in the body", "JSON_PARSER_ERROR");
  if (!body.is_object()) {
    return answerSalesforceError(res, 400, "Json Deserialization failed: the body must be a JSON object",
                                 "JSON_PARSER_ERROR");
  }
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (it.key() == kAssetKey) {
      return answerFieldError(
          res, "Device_Guid__c: the external ID field is given in the address, not in the body",
          "INVALID_FIELD", kAssetKey);
    }
    const auto known = std::find_if(kAssetFields.begin(), kAssetFields.end(),
                                    [&](const AssetField& f) { return f.name == it.key(); });
    if (known == kAssetFields.end()) {
      return answerSalesforceError(
          res, 400, fmt::format("No such column '{}' on sobject of type {}", it.key(), kAssetObject),
          "INVALID_FIELD");
    }
    const bool fits = it->is_null() || (known->number ? it->is_number() : it->is_string());
    if (!fits) {
      return answerFieldError(res, fmt::format("{}: value not of required type: {}", it.key(), it->dump()),
                              "JSON_PARSER_ERROR", it.key());
    }
  }
  const std::string account = textMember(body, "Account__c");
  if (account.empty()) {
    return answerFieldError(res, "Required fields are missing: [Account__c]", "REQUIRED_FIELD_MISSING",
                            "Account__c");
  }
  if (!accountIndex_.contains(account)) {
    return answerFieldError(res, "invalid cross reference id", "INVALID_CROSS_REFERENCE_KEY", "Account__c");
  }

  std::unique_lock lock(assetMutex_);
  sentGuids_.insert(externalId);
  if (const auto found = assetByGuid_.find(externalId); found != assetByGuid_.end()) {
    Asset& asset = assets_[found->second];
    Json record = Json::parse(asset.json);
    for (auto it = body.begin(); it != body.end(); ++it) record[it.key()] = *it;
    asset.json = record.dump();
    lock.unlock();
    Changes::add(changes_.assetsUpdated);
    res.status = 204;
    return;
  }
  Json record;
  record["Id"] = newAssetId();
  record[std::string(kAssetKey)] = externalId;
  for (auto it = body.begin(); it != body.end(); ++it) record[it.key()] = *it;
  const std::string id = record["Id"].get<std::string>();
  assetByGuid_[externalId] = assets_.size();
  assets_.push_back({id, record.dump()});
  lock.unlock();
  Changes::add(changes_.assetsCreated);
  Json answer;
  answer["id"] = id;
  answer["success"] = true;
  answer["errors"] = Json::array();
  answer["created"] = true;
  answerJson(res, 201, answer.dump(), kSalesforceJson);
}

void SalesforceService::describe(const std::string& objectType, httplib::Response& res) const {
  if (objectType != kAssetObject) {
    return answerSalesforceError(res, 404, "The requested resource does not exist", "NOT_FOUND");
  }
  // The members of Salesforce's answer that tell what a user may do with the object and
  // which field is its external id; the real answer has many more.
  const auto field = [](std::string_view name, std::string_view type, bool externalId) {
    Json f;
    f["name"] = name;
    f["type"] = type;
    f["externalId"] = externalId;
    f["idLookup"] = externalId || name == "Id";
    f["unique"] = externalId;
    f["createable"] = name != "Id";
    f["updateable"] = name != "Id";
    return f;
  };
  Json fields = Json::array();
  fields.push_back(field("Id", "id", false));
  fields.push_back(field(kAssetKey, "string", true));
  for (const AssetField& f : kAssetFields) {
    fields.push_back(
        field(f.name, f.number ? "double" : (f.name == "Account__c" ? "reference" : "string"), false));
  }
  Json answer;
  answer["name"] = kAssetObject;
  answer["label"] = "Asset Atera";
  answer["custom"] = true;
  answer["queryable"] = true;
  answer["createable"] = true;
  answer["updateable"] = true;
  answer["fields"] = std::move(fields);
  answerJson(res, 200, answer.dump(), kSalesforceJson);
}

void SalesforceService::writeState(std::string& out) const {
  const auto list = [&out](const std::vector<Json>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      out += items[i].dump();
    }
    out += ']';
  };
  out += "{\"accounts\":";
  list(accounts_);
  out += ",\"contacts\":";
  list(contacts_);
  out += ",\"assets\":[";
  std::shared_lock lock(assetMutex_);
  for (std::size_t i = 0; i < assets_.size(); ++i) {
    if (i > 0) out += ',';
    out += assets_[i].json;
  }
  out += "]}";
}

bool SalesforceService::wasSent(const std::string& deviceGuid) const {
  std::shared_lock lock(assetMutex_);
  return sentGuids_.contains(deviceGuid);
}

}  // namespace sandbox

namespace sandbox {

void SalesforceService::writeSessions(std::string& out) const {
  std::shared_lock lock(sessionMutex_);
  out += Json(sessionOrder_).dump();
}

}  // namespace sandbox
