// The sandbox as one HTTP handler: the three fake services, the control endpoints under
// /_sandbox/, the per-request latency, the fault rules and the request statistics.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

#include "sandbox/atera_service.hpp"
#include "sandbox/changes.hpp"
#include "sandbox/console.hpp"
#include "sandbox/faults.hpp"
#include "sandbox/latency.hpp"
#include "sandbox/quota.hpp"
#include "sandbox/request_log.hpp"
#include "sandbox/routes.hpp"
#include "sandbox/salesforce_service.hpp"
#include "sandbox/stats.hpp"
#include "sandbox/teams_service.hpp"

namespace sandbox {

struct SandboxSettings {
  std::string ateraKey;
  AteraAuth ateraAuth = AteraAuth::Either;
  SalesforceCredentials salesforce;
  std::int64_t pageSize = 2000;
  std::chrono::microseconds latency{0};
  std::string salesforceFieldAccess;                               // as Options::salesforceFieldAccess
  AssetObject assetObject = builtInAssetObject();                  // the setup kit's, or --sf-kit's
  std::shared_ptr<const JwtBearerCheck> salesforceJwtCertificate;  // none: no JWT bearer flow
  std::string salesforceJwtAudience = "https://login.salesforce.com";
  std::pair<std::int64_t, std::int64_t> ateraRate{0, 0};  // requests per window of seconds; 0: none
  std::pair<double, std::uint64_t> flaky{0, 1};           // percent answered 503, seed
  // Used at the start and the allowance, which is then enforced; none: counted, never refused.
  std::optional<std::pair<std::int64_t, std::int64_t>> salesforceUsage;
  // The form of every Sforce-Limit-Info value (SalesforceService::setLimitInfoForm); empty: the usual.
  std::string salesforceLimitInfo;
};

class Sandbox {
 public:
  Sandbox(DataSet data, SandboxSettings settings, Console& console);

  void setPort(int port);
  void onShutdownRequest(std::function<void()> callback) { shutdownRequested_ = std::move(callback); }
  FaultBook& faults() { return faults_; }
  // Lets every held request go and holds no more: the server can then stop.
  void openHolds() { holds_.open(); }

  void handle(const httplib::Request& req, httplib::Response& res);

  std::string stateJson() const;  // services, Teams messages and changes
  // Only the named top-level members of the state ("atera,teams", ...).
  std::string stateJson(std::string_view sections) const;
  std::string dataJson() const;  // the data set form: "atera" and "salesforce" only
  // The services' records as two runs that wrote the same leave them, byte for byte: no
  // modification times, no numbers or ids the sandbox gave, no counters.
  std::string comparableJson() const;
  std::string summary() const;

 private:
  void control(const httplib::Request& req, httplib::Response& res);
  void serve(const Route& route, const httplib::Request& req, httplib::Response& res);
  void serveFaulty(const FaultRule& rule, const Route& route, const httplib::Request& req,
                   httplib::Response& res);
  void dispatch(const Route& route, const httplib::Request& req, httplib::Response& res);
  void notFound(const httplib::Request& req, httplib::Response& res) const;
  RecordFault recordFault(RequestKind kind);
  std::int64_t assetsNotSent() const;

  const SandboxSettings settings_;
  Console& console_;
  Changes changes_;
  Stats stats_;
  RequestLog requests_;
  FaultBook faults_;
  HoldGate holds_;
  AteraService atera_;
  SalesforceService salesforce_;
  TeamsService teams_;
  Latency latency_;
  Quota ateraQuota_;
  Flaky flaky_;
  std::function<void()> shutdownRequested_;
};

}  // namespace sandbox
