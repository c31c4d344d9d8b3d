// The fake Salesforce: the SOAP login, the OAuth client-credentials token, SOQL queries on
// Account, Contact and Asset_Atera__c with paging, and the upsert of Asset_Atera__c records by
// Device_Guid__c, one at a time or as an sObject Collection.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sandbox/asset_records.hpp"
#include "sandbox/changes.hpp"
#include "sandbox/data_set.hpp"
#include "sandbox/jwt_bearer.hpp"
#include "sandbox/kit_object.hpp"
#include "sandbox/mutation.hpp"
#include "sandbox/soql.hpp"

namespace sandbox {

struct APICall {
  std::string limitInfo;  // "api-usage=USED/LIMIT"
  bool allowed = true;
};

struct SalesforceCredentials {
  std::string user;
  std::string password;
  std::string securityToken;
  std::string clientId;
  std::string clientSecret;
};

// The error a fault rule gives a record (its compact JSON text, or for a single upsert its
// address and body), or nothing.
using RecordFault = std::function<std::optional<RecordError>(std::string_view record)>;

class SalesforceService {
 public:
  // `object`: the Asset_Atera__c the describe answer shows and each write is checked against.
  SalesforceService(DataSet& data, SalesforceCredentials credentials, std::int64_t pageSize, Changes& changes,
                    AssetObject object = builtInAssetObject());

  void setBaseUrl(std::string url) { baseUrl_ = std::move(url); }  // "http://127.0.0.1:PORT"
  // "NAME:hidden,NAME:readonly": fields of Asset_Atera__c the describe answer leaves out or
  // shows as neither creatable nor editable (the user's field-level security).
  void setFieldAccess(std::string_view access) { fieldAccess_ = std::string(access); }
  // Offers the JWT bearer flow: assertions signed by the key of the app's certificate, for
  // the app (its client id), the user and `audience`. Before any request.
  void setJwtBearer(std::shared_ptr<const JwtBearerCheck> certificate, std::string audience) {
    jwtCertificate_ = std::move(certificate);
    jwtAudience_ = std::move(audience);
  }
  // True when the request carries "Authorization: Bearer <a session or access token>" that
  // has not expired.
  bool authorised(const httplib::Request& req) const;
  // Ends every session and access token issued so far, as an administrator revoking them
  // (or two idle hours) would; they stay listed in the state. Gives how many were alive.
  std::size_t expireSessions();
  // Counts one REST request against the org's allowance: the "Sforce-Limit-Info" value to
  // answer with ("api-usage=USED/LIMIT", USED counting every authorised REST request, this
  // one included), and whether the allowance had room for it (a refused call is not counted).
  APICall countAPICall();
  // The form of that value instead, "{used}" and "{limit}" standing for the two numbers:
  // "api-usage={used}/{limit}; per-app-api-usage=17/250(appName=larkbridge)", as Salesforce
  // sends it with a connected app's own allowance. Before any request.
  void setLimitInfoForm(std::string form) { limitInfoForm_ = std::move(form); }
  // The usage at the start and the allowance (before any request); from then on a call past
  // the allowance is refused. Without it calls are counted against 15000 and never refused.
  void setAPIUsage(std::int64_t used, std::int64_t limit);

  void login(const std::string& version, const httplib::Request& req, httplib::Response& res);
  void token(const httplib::Request& req, httplib::Response& res);
  void query(const std::string& version, const httplib::Request& req, httplib::Response& res);
  void queryMore(const std::string& version, const std::string& locator, httplib::Response& res) const;
  void upsert(const std::string& objectType, const std::string& field, const std::string& externalId,
              const httplib::Request& req, httplib::Response& res, const RecordFault& fault);
  // sObject Collections upsert: up to 200 records, each checked as a single upsert is and
  // answered in order; with "allOrNone" a failed record rolls back all of them.
  void upsertCollection(const std::string& objectType, const std::string& field, const httplib::Request& req,
                        httplib::Response& res, const RecordFault& fault);
  // sObject Collections delete of Asset_Atera__c records by id ("ids", at most 200, and
  // "allOrNone"): each id answered in order; an id of a record deleted here already is
  // ENTITY_IS_DELETED, an unknown one INVALID_CROSS_REFERENCE_KEY (or MALFORMED_ID).
  void deleteCollection(const httplib::Request& req, httplib::Response& res, const RecordFault& fault);
  // The describe call of Asset_Atera__c: the object's rights and its fields as the object
  // declares them (types, lengths, the external id), less what the field access hides. Other
  // objects are not found.
  void describe(const std::string& objectType, httplib::Response& res) const;

  // Alters the mutation's share of accounts and contacts; adds what it changed to `counts`.
  void mutate(const Mutation& mutation, MutationCounts& counts);

  // The "salesforce" member of the state: {"accounts":[..],"contacts":[..],"assets":[..]}.
  // `comparable` leaves out what differs between two runs that wrote the same: the ids this
  // sandbox gave new assets (assets are then in Device_Guid__c order).
  void writeState(std::string& out, bool comparable = false) const;
  bool wasSent(const std::string& deviceGuid) const;
  // Every session id and access token issued, in order: tests look for them in logs.
  void writeSessions(std::string& out) const;

 private:
  struct Cursor {
    std::string object;
    std::vector<std::string> fields;
    std::vector<std::size_t> rows;
  };
  struct Asset {
    std::string id;
    std::string json;  // the whole record: "Id", "Device_Guid__c" and its fields, stored forms
  };
  struct Written {
    std::string id;
    bool created = false;
  };

  std::string newSessionId();
  std::string pageJson(const std::string& version, const Cursor& cursor, std::size_t offset,
                       const std::string& locator) const;
  std::vector<std::size_t> matchingRows(const std::string& object,
                                        const std::optional<SoqlCondition>& condition) const;
  // The checked, stored-form fields of an asset write, its account checked too.
  std::expected<Json, RecordError> assetWrite(const Json& record,
                                              std::span<const std::string_view> skip) const;
  // Creates or updates the asset of `guid` with `fields`; assetMutex_ held by the caller.
  Written writeAsset(const std::string& guid, const Json& fields);
  std::string newAssetId();

  const SalesforceCredentials credentials_;
  const std::size_t pageSize_;
  Changes& changes_;
  const AssetObject object_;
  std::string baseUrl_;

  // Accounts and contacts change only by a mutation; their ids and links never do, so the
  // indexes below need no lock.
  mutable std::shared_mutex recordsMutex_;
  std::vector<Json> accounts_;
  std::unordered_map<std::string, std::size_t> accountIndex_;
  std::vector<Json> contacts_;
  std::unordered_map<std::string, std::vector<std::size_t>> contactsByAccount_;

  mutable std::shared_mutex sessionMutex_;
  std::unordered_set<std::string> sessions_;
  std::vector<std::string> sessionOrder_;

  std::atomic<std::int64_t> apiCalls_{0};
  std::int64_t apiLimit_ = 15000;
  bool allowanceEnforced_ = false;
  std::string limitInfoForm_ = "api-usage={used}/{limit}";

  mutable std::mutex randomMutex_;
  std::mt19937_64 random_;

  mutable std::shared_mutex cursorMutex_;
  std::unordered_map<std::string, Cursor> cursors_;
  std::int64_t nextCursor_ = 1;

  mutable std::shared_mutex assetMutex_;
  std::vector<Asset> assets_;
  static std::string externalIdKey(std::string_view id);
  std::string fieldAccess_;
  std::shared_ptr<const JwtBearerCheck> jwtCertificate_;  // none: the flow is not offered
  std::string jwtAudience_;
  std::unordered_map<std::string, std::size_t> assetByGuid_;  // by externalIdKey
  std::unordered_set<std::string> assetIds_;
  std::unordered_set<std::string> deletedAssetIds_;
  std::unordered_set<std::string> sentGuids_;
  std::size_t loadedAssets_ = 0;  // assets_ past this many were created here
  std::int64_t nextAssetNumber_ = 1;
};

}  // namespace sandbox
