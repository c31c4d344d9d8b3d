#include "sandbox/sandbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <thread>

#include "sandbox/dropped_connection.hpp"
#include "sandbox/paging_faults.hpp"
#include "sandbox/service_answers.hpp"

namespace sandbox {

namespace {

// What a request line shows with --verbose: never a query, and only the first segment of a
// webhook address, whose path is a secret of the caller.
std::string shownPath(const httplib::Request& req, const Route& route) {
  if (route.kind == RequestKind::TeamsPost) {
    // The search starts at 1 to skip the leading slash, so "/hook/abc/def" is shown as
    // "/hook/...".
    const std::size_t second = req.path.find('/', 1);
    return req.path.substr(0, second) + "/...";
  }
  return req.path;
}

}  // namespace

// The initialisers read settings_ and not the parameter, which has been moved from by then. Both
// record services are built from the same data, so their ids and links match at the start.
Sandbox::Sandbox(DataSet data, SandboxSettings settings, Console& console)
    : settings_(std::move(settings)),
      console_(console),
      atera_(data, settings_.ateraKey, settings_.ateraAuth, changes_),
      salesforce_(data, settings_.salesforce, settings_.pageSize, changes_, settings_.assetObject),
      teams_(console, changes_),
      latency_(settings_.latency),
      ateraQuota_(settings_.ateraRate.first, std::chrono::seconds(settings_.ateraRate.second)),
      flaky_(settings_.flaky.first, settings_.flaky.second) {
  // An absent usage must not be replaced by a default here: calling setAPIUsage is what turns on
  // refusal of calls past the allowance.
  if (const auto& usage = settings_.salesforceUsage) salesforce_.setAPIUsage(usage->first, usage->second);
  if (!settings_.salesforceLimitInfo.empty()) salesforce_.setLimitInfoForm(settings_.salesforceLimitInfo);
  salesforce_.setFieldAccess(settings_.salesforceFieldAccess);
  salesforce_.setJwtBearer(settings_.salesforceJwtCertificate, settings_.salesforceJwtAudience);
}

void Sandbox::setPort(int port) {
  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  // The two bases differ in form: with port 8080 Atera's ends in ":8080/api/v3/", slash included,
  // and Salesforce's in ":8080" without one.
  atera_.setBaseUrl(base + "/api/v3/");
  salesforce_.setBaseUrl(base);
}

// Control requests leave before serve, so they are not counted, logged, throttled, delayed or hit
// by a fault rule. The same holds for a path that matches no route.
void Sandbox::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with("/_sandbox/")) return control(req, res);
  const auto route = resolveRoute(req.method, req.path, req.target);
  if (!route) return notFound(req, res);
  serve(*route, req, res);
  if (console_.verbose()) {
    console_.request(fmt::format("{} {} [{}] -> {}", req.method, shownPath(req, *route),
                                 kindName(route->kind), res.status));
  }
}

void Sandbox::serve(const Route& route, const httplib::Request& req, httplib::Response& res) {
  // Taken before any other work, because every latency wait below is measured from this moment.
  const auto arrived = Latency::Clock::now();
  stats_.count(route.kind);
  // A named local, as is inFlight below, so that both live until serve returns by whichever path.
  // Atera requests are logged with their query; the others go through shownPath, which keeps the
  // webhook path out of the log.
  const LoggedRequest logged(
      requests_,
      requests_.arrived(route.kind, req.method,
                        route.service == Service::Atera ? req.target : shownPath(req, route), arrived));
  InFlightUpsert inFlight(stats_, route.kind);
  // Over the quota: refused before anything is looked at, as a gateway in front of Atera does.
  if (route.service == Service::Atera) {
    // A throttled request returns before faults_ and flaky_ are asked, so it uses up neither a
    // rule nor a random failure. The value that take gives becomes the Retry-After header.
    if (const auto retryAfter = ateraQuota_.take(Quota::Clock::now())) {
      stats_.countThrottled();
      answerStatusFault(res, route.service, 429);
      res.set_header("Retry-After", std::to_string(*retryAfter));
      return latency_.waitOut(arrived);
    }
  }
  if (const auto rule = faults_.take(route.kind, req.target, req.body)) {
    stats_.countRuled();
    latency_.waitOut(arrived);  // a fault's own delay comes on top of the latency
    return serveFaulty(*rule, route, req, res);
  }
  // Asked only when no rule matched, so a request never suffers both. The 503 comes without a
  // dispatch, so a write refused here has changed nothing and can be repeated.
  if (flaky_.hit()) {
    stats_.countFlaky();
    answerStatusFault(res, route.service, 503);
    return latency_.waitOut(arrived);
  }
  // The work is done within the latency, as a real service's time includes its own work.
  dispatch(route, req, res);
  latency_.waitOut(arrived);
}

// The modes fall into two groups, and the difference matters for writes. Status, Malformed,
// WrongShape and Echo answer without dispatch, so no record changes. The others dispatch the
// request, and those that then spoil the answer leave the write in place although the client sees
// a failure.
void Sandbox::serveFaulty(const FaultRule& rule, const Route& route, const httplib::Request& req,
                          httplib::Response& res) {
  // Applies to every mode; for Slow it is the whole effect.
  if (rule.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delayMs));
  switch (rule.mode) {
    case FaultMode::Status:
      answerStatusFault(res, route.service, rule.status);
      if (!rule.retryAfter.empty()) res.set_header("Retry-After", rule.retryAfter);
      return;
    case FaultMode::Malformed:
      return answerMalformed(res, route.service);
    case FaultMode::WrongShape:
      return answerWrongShape(res, route.service, route.kind);
    case FaultMode::Slow:
    case FaultMode::RecordError:  // never a request's rule: served as usual
      return dispatch(route, req, res);
    case FaultMode::Hold:
      // Held before dispatch, so that a held write has not been applied while a test looks at the
      // state.
      holds_.hold();
      return dispatch(route, req, res);
    case FaultMode::ExpireSession:
      // Expiring first makes this very request arrive with a dead token: a Salesforce REST call is
      // then answered 401 INVALID_SESSION_ID by dispatch.
      salesforce_.expireSessions();
      return dispatch(route, req, res);
    case FaultMode::Echo: {
      std::string echoed = fmt::format("echo: {} {}", req.method, req.target);
      // The credentials the request carried are repeated in the body, so a client that logs such
      // an answer shows them in its log.
      for (const char* name : {"X-Api-Key", "Authorization", "Cookie"}) {
        if (req.has_header(name)) echoed += fmt::format(" | {}: {}", name, req.get_header_value(name));
      }
      res.status = rule.status;
      res.set_content(echoed, kPlainText);
      return;
    }
    case FaultMode::Truncated:
      dispatch(route, req, res);
      res.status = 200;
      // The length sent is that of the shortened body, so the HTTP exchange is complete and only
      // the content is broken: 101 bytes become 50. Close, below, breaks the transfer itself.
      res.body.resize(res.body.size() / 2);
      return;
    case FaultMode::CloseAfterApply:
    case FaultMode::ResetAfterApply:
      dispatch(route, req, res);
      // If the connection cannot be dropped, the normal answer from dispatch still goes out, so
      // the console error is the only sign that the fault did not happen.
      if (!dropConnection(req, rule.mode == FaultMode::ResetAfterApply ? Drop::Reset : Drop::Close)) {
        console_.error(
            fmt::format("larkbridge-sandbox: cannot drop the connection of {} {}", req.method, req.path));
      }
      return;
    case FaultMode::RepeatPage: {
      if (route.service != Service::Atera) {
        dispatch(route, req, res);
        return repeatPage(res, route.service, req.path);
      }
      // Whatever page was asked, the first one.
      httplib::Request first = req;
      // The parameters are a multimap: without the erase, the page asked for would stay beside the
      // new "1".
      first.params.erase("page");
      first.params.emplace("page", "1");
      dispatch(route, first, res);
      return repeatPage(res, route.service, req.path);
    }
    case FaultMode::Total:
      dispatch(route, req, res);
      return claimTotal(res, route.service, rule.total);
    case FaultMode::Close: {
      dispatch(route, req, res);
      // Announce the whole length, send half of it, then fail: the server drops the
      // connection in the middle of the body.
      auto body = std::make_shared<std::string>(std::move(res.body));
      // A body of 1000 bytes is announced as 1000 and cut off after 500. An empty one is announced
      // as 64, so that bytes are still missing and the client notices the break. The body is in a
      // shared_ptr because the provider runs after this method has returned.
      const std::size_t announced = body->empty() ? 64 : body->size();
      std::string type = res.get_header_value("Content-Type");
      if (type.empty()) type = kPlainText;
      // set_content_provider adds its own Content-Type, and headers can hold a name twice, so the
      // old one is removed first.
      res.headers.erase("Content-Type");
      res.body.clear();
      // A 204 has no body by definition, so a client would not wait for the announced bytes.
      if (res.status == 204 || res.status == 202) res.status = 200;
      res.set_content_provider(announced, type,
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && !body->empty())
                                   sink.write(body->data(), body->size() / 2);
                                 return false;
                               });
      return;
    }
  }
}

// Checks access first, then hands the request to the one method for its kind. It is also called by
// serveFaulty, so faulty requests pass the same checks and counting.
void Sandbox::dispatch(const Route& route, const httplib::Request& req, httplib::Response& res) {
  try {
    if (route.service == Service::Atera && !atera_.authorised(req)) {
      if (settings_.ateraAuth != AteraAuth::APIKey) res.set_header("WWW-Authenticate", "Bearer");
      return answerAteraError(res, 401, "Authorization has been denied for this request.");
    }
    if (route.service == Service::SalesforceRest) {
      if (!salesforce_.authorised(req)) {
        return answerSalesforceError(res, 401, "Session expired or invalid", "INVALID_SESSION_ID");
      }
      // Counted after the session check, so a call with a dead token uses none of the allowance.
      // The header is set before the refusal, so the 403 carries the usage too.
      const APICall call = salesforce_.countAPICall();
      res.set_header("Sforce-Limit-Info", call.limitInfo);
      if (!call.allowed) {
        return answerSalesforceError(res, 403, "TotalRequests Limit exceeded.", "REQUEST_LIMIT_EXCEEDED");
      }
    }
    // There is no default case, so a compiler with switch warnings on reports a new RequestKind
    // that has no case here; without one its response would stay unfilled.
    switch (route.kind) {
      case RequestKind::AteraCustomersList:
        return atera_.listCustomers(req, res);
      case RequestKind::AteraCustomersCreate:
        return atera_.createCustomer(req, res);
      case RequestKind::AteraCustomersUpdate:
        return atera_.updateCustomer(route.id, req, res);
      case RequestKind::AteraContactsList:
        return atera_.listContacts(req, res);
      case RequestKind::AteraLinkRead:
        return atera_.readLink(route.id, res);
      case RequestKind::AteraContactsCreate:
        return atera_.createContact(req, res);
      case RequestKind::AteraContactsUpdate:
        return atera_.updateContact(route.id, req, res);
      case RequestKind::AteraLinkWrite:
        return atera_.writeLink(route.id, req, res);
      case RequestKind::AteraAgentsList:
        return atera_.listAgents(route.id, req, res);
      case RequestKind::SalesforceLogin:
        return salesforce_.login(route.version, req, res);
      case RequestKind::SalesforceToken:
        return salesforce_.token(req, res);
      case RequestKind::SalesforceQuery:
        return salesforce_.query(route.version, req, res);
      case RequestKind::SalesforceQueryNext:
        return salesforce_.queryMore(route.version, route.locator, res);
      case RequestKind::SalesforceUpsert:
        return salesforce_.upsert(route.objectType, route.field, route.externalId, req, res,
                                  recordFault(route.kind));
      case RequestKind::SalesforceCollectionsUpsert:
        return salesforce_.upsertCollection(route.objectType, route.field, req, res, recordFault(route.kind));
      case RequestKind::AteraAgentsListAll:
        return atera_.listAllAgents(req, res);
      case RequestKind::SalesforceDescribe:
        return salesforce_.describe(route.objectType, res);
      case RequestKind::SalesforceCollectionsDelete:
        return salesforce_.deleteCollection(req, res, recordFault(route.kind));
      case RequestKind::TeamsPost:
        return route.service == Service::TeamsWorkflows ? teams_.workflows(req, res)
                                                        : teams_.connector(req, res);
    }
  } catch (const std::exception& e) {
    // A fault of the sandbox itself: answer like a failing service rather than dropping the request.
    console_.error(
        fmt::format("larkbridge-sandbox: internal error on {} {}: {}", req.method, req.path, e.what()));
    // The handler may have set headers or part of a body before it threw; a fresh response keeps
    // them out of the 500. Only the response is reset here, not any record.
    res = httplib::Response();
    answerStatusFault(res, route.service, 500);
  }
}

RecordFault Sandbox::recordFault(RequestKind kind) {
  // The service calls this for a record while it handles the request, so one record of a
  // collection can fail while others go on. The kind is captured by value because the callback
  // outlives this call; it also needs the Sandbox to stay alive.
  return [this, kind](std::string_view record) -> std::optional<RecordError> {
    const auto rule = faults_.takeRecord(kind, record);
    if (!rule) return std::nullopt;
    return RecordError{rule->errorCode, rule->message, {}};
  };
}

void Sandbox::notFound(const httplib::Request& req, httplib::Response& res) const {
  // The error takes the shape of the service the prefix belongs to, so a client's own error
  // parsing still works on a mistyped path.
  if (req.path.starts_with("/api/"))
    return answerAteraError(res, 404, "No HTTP resource was found that matches the request URI.");
  if (req.path.starts_with("/services/")) {
    return answerSalesforceError(res, 404, "The requested resource does not exist", "NOT_FOUND");
  }
  res.status = 404;
  res.set_content("Not Found", kPlainText);
}

// Each endpoint is matched on method and path together, so a known path with the wrong method also
// ends in the 404 at the bottom.
void Sandbox::control(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  const bool get = req.method == "GET";
  const bool post = req.method == "POST";
  if (get && path == "/_sandbox/state") {
    if (req.get_param_value("form") == "comparable")
      return answerJson(res, 200, comparableJson(), kControlJson);
    // A missing parameter reads as an empty string, so leaving out "sections" and sending it empty
    // both give the whole state.
    const std::string sections = req.get_param_value("sections");
    return answerJson(res, 200, sections.empty() ? stateJson() : stateJson(sections), kControlJson);
  }
  if (post && path == "/_sandbox/mutate") {
    const auto mutation = parseMutation(req.body, Clock::now());
    if (!mutation)
      return answerJson(res, 400, nlohmann::json{{"error", mutation.error()}}.dump(), kControlJson);
    MutationCounts counts;
    // Both services get the same parsed mutation and add to the same counts. A body that does not
    // parse has returned 400 above, before either was touched.
    salesforce_.mutate(*mutation, counts);
    atera_.mutate(*mutation, counts);
    return answerJson(res, 200, mutationCountsJson(counts), kControlJson);
  }
  if (get && path == "/_sandbox/stats") return answerJson(res, 200, stats_.toJson(), kControlJson);
  if (get && path == "/_sandbox/requests") return answerJson(res, 200, requests_.toJson(), kControlJson);
  if (post && path == "/_sandbox/stats/reset") {
    // Statistics and request log are cleared together so that they cover the same span; records,
    // change counters and fault rules stay as they are.
    stats_.reset();
    requests_.reset();
    return answerJson(res, 200, stats_.toJson(), kControlJson);
  }
  if (get && path == "/_sandbox/faults") return answerJson(res, 200, faults_.toJson(), kControlJson);
  if (post && path == "/_sandbox/faults") {
    auto rules = parseFaultRules(req.body);
    if (!rules) return answerJson(res, 400, nlohmann::json{{"error", rules.error()}}.dump(), kControlJson);
    // Read before the move below, which leaves the list unusable. Rules are parsed in full before
    // replace, so a bad body leaves the current rules in force.
    const std::size_t count = rules->size();
    faults_.replace(std::move(*rules));
    return answerJson(res, 200, nlohmann::json{{"rules", count}}.dump(), kControlJson);
  }
  if (get && path == "/_sandbox/held") {
    // Waits (at most waitMs, 10 s by default) until `atLeast` requests have been held.
    const auto number = [&](const char* name, std::int64_t fallback) -> std::int64_t {
      const std::string text = req.get_param_value(name);
      // Text that is no number, or one too large for stoll, throws and gives the fallback.
      // Trailing characters are ignored: "12abc" counts as 12.
      try {
        return text.empty() ? fallback : std::stoll(text);
      } catch (const std::exception&) {
        return fallback;
      }
    };
    const auto [ever, now] =
        holds_.waitHeld(number("atLeast", 0), std::chrono::milliseconds(number("waitMs", 10'000)));
    return answerJson(res, 200, nlohmann::json{{"held", ever}, {"holding", now}}.dump(), kControlJson);
  }
  if (post && path == "/_sandbox/release") {
    holds_.release();
    return answerJson(res, 200, R"({"released":true})", kControlJson);
  }
  if (post && path == "/_sandbox/sessions/expire") {
    const std::size_t expired = salesforce_.expireSessions();
    return answerJson(res, 200, nlohmann::json{{"expired", expired}}.dump(), kControlJson);
  }
  if (post && path == "/_sandbox/shutdown") {
    // Opened before the stop is asked for, because a handler still waiting in a hold could keep
    // the server from finishing.
    holds_.open();
    answerJson(res, 200, R"({"stopping":true})", kControlJson);
    // The answer is sent only after this handler returns, so the callback must ask for the stop
    // and come back, not wait for the server to end.
    if (shutdownRequested_) shutdownRequested_();
    return;
  }
  res.status = 404;
  res.set_content(R"({"error":"unknown control endpoint"})", kControlJson);
}

std::int64_t Sandbox::assetsNotSent() const {
  return atera_.countAgentsNot([this](const std::string& guid) { return salesforce_.wasSent(guid); });
}

std::string Sandbox::stateJson() const { return stateJson("atera,salesforce,teams,sessions,changes"); }

std::string Sandbox::stateJson(std::string_view sections) const {
  // The named top-level members only, in the order of the whole state: the benchmark reads
  // the report and the changes after a large run without the whole data set.
  const auto wanted = [sections](std::string_view name) {
    // Walks the list name by name; a missing comma is clamped to the end, so the last name needs
    // no special case. For "teams,changes" it compares 0 to 5, then 6 to 13, and stops at 14.
    // Whole names must match and spaces are not trimmed, while unknown names are ignored.
    std::size_t at = 0;
    while (at <= sections.size()) {
      const std::size_t comma = std::min(sections.find(',', at), sections.size());
      if (sections.substr(at, comma - at) == name) return true;
      at = comma + 1;
    }
    return false;
  };
  std::string out = "{";
  const auto member = [&](std::string_view name, const auto& write) {
    if (!wanted(name)) return;
    // The opening brace alone has size 1, so the first member written gets no comma, whichever one
    // it is.
    if (out.size() > 1) out += ',';
    out += fmt::format("\"{}\":", name);
    write();
  };
  member("atera", [&] { atera_.writeState(out); });
  member("salesforce", [&] { salesforce_.writeState(out); });
  member("teams", [&] { teams_.writeState(out); });
  member("sessions", [&] { salesforce_.writeSessions(out); });
  member("changes", [&] { out += changes_.toJson(assetsNotSent()); });
  out += '}';
  return out;
}

// Leaves out sessions, Teams and the change counters, and asks both services for their comparable
// form, so that two runs can be compared as text.
std::string Sandbox::comparableJson() const {
  std::string out = "{\"atera\":";
  atera_.writeState(out, true);
  out += ",\"salesforce\":";
  salesforce_.writeState(out, true);
  out += '}';
  return out;
}

std::string Sandbox::dataJson() const {
  std::string out = "{\"atera\":";
  atera_.writeState(out);
  out += ",\"salesforce\":";
  salesforce_.writeState(out);
  out += '}';
  return out;
}

std::string Sandbox::summary() const {
  // Counters are loaded one at a time, so a summary taken while requests are running may mix
  // figures from slightly different moments.
  const auto n = [](const std::atomic<std::int64_t>& counter) { return counter.load(); };
  return fmt::format(
      "larkbridge-sandbox summary\n"
      "  Atera:      customers {} created, {} updated; contacts {} created, {} updated; links {} written\n"
      "  Salesforce: assets {} created, {} updated, {} not sent (stale, or not linked when the run began)\n"
      "  Teams:      {} report(s) received\n",
      n(changes_.customersCreated), n(changes_.customersUpdated), n(changes_.contactsCreated),
      n(changes_.contactsUpdated), n(changes_.linksWritten), n(changes_.assetsCreated),
      n(changes_.assetsUpdated), assetsNotSent(), n(changes_.reportsReceived));
}

}  // namespace sandbox
