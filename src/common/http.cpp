// The request driver: libcurl behind the small interface of http.hpp. Only the HTTP layer's
// own files (http*.cpp) include <curl/curl.h>; the handle pools are in http_pool, the
// redirect policy in http_redirect.
//
// Every request, alone or with others, is performed through a multi handle on the caller's
// thread. A Client keeps pools of easy handles and of multi handles; a multi handle keeps the
// live connections of the requests it performed, so handing it back for the next request
// keeps connections alive across requests and threads (a single-threaded program uses one).
// The handles share one DNS cache and one TLS session cache. The only lines logged here are
// the debug lines of the waits before a request goes again.
//
// Redirects are followed here rather than by curl: curl 7.88 resends a PUT or PATCH that was
// answered 301, 302 or 303 under its own method but without its body. Here a write answered
// so fails (the redirect policy's refusedRewrite); 307 and 308 repeat the method with the
// body. Following them here also lets each hop be judged by the redirect policy
// (judgeRedirect) before it goes out, for a request sent alone and for one of a batch alike.
#include "common/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>

#include "common/ascii.hpp"
#include "common/duration.hpp"
#include "common/http_counts.hpp"
#include "common/http_pacing.hpp"
#include "common/http_pool.hpp"
#include "common/http_redirect.hpp"
#include "common/log.hpp"
#include "common/redact.hpp"
#include "common/url.hpp"

namespace common::http {
namespace {

// Bumped by abortInFlight; a transfer that started under an older value stops.
std::atomic<std::uint64_t> abortGeneration{0};

// Every request sent, each try counted, for the progress a run shows.
std::atomic<std::int64_t> sentRequests{0};

// curl_global_init is not thread-safe on every build, so it runs once, from the first
// Client's constructor, before any thread can send through it.
CURLcode globalInit() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using internal::EasyHandle;
using internal::Hop;
using internal::Lease;
using internal::MultiHandle;
using internal::Pool;
using HeaderList = std::unique_ptr<curl_slist, SlistCleanup>;

Error transportError(FailedStep step, std::string text) { return Error::withPayload(std::move(text), step); }

// The CA certificates that verify servers, where the curl command line takes them from:
// CURL_CA_BUNDLE (a file); else SSL_CERT_DIR (a folder of hashed names) and SSL_CERT_FILE (a
// file). Unset or empty: curl's own. They add to what verifies, never turn verification off:
// an operator behind a TLS-inspecting proxy gives the proxy's CA this way.
struct TrustStore {
  std::string file;
  std::string dir;
};

TrustStore trustStoreFromEnvironment() {
  const auto value = [](const char* name) {
    const char* text = std::getenv(name);
    return text == nullptr ? std::string() : std::string(text);
  };
  TrustStore store;
  store.file = value("CURL_CA_BUNDLE");
  if (store.file.empty()) {
    store.dir = value("SSL_CERT_DIR");
    store.file = value("SSL_CERT_FILE");
  }
  return store;
}

// What the callbacks gather during one transfer.
struct Transfer {
  std::string body;
  std::vector<Header> headers;
  bool answered = false;  // a final (not 1xx) status line arrived
  bool bodyTooLarge = false;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  std::uint64_t generation = 0;  // abortGeneration when the caller's request began
};

// curl calls this often during a transfer, about once a second while nothing moves: the
// place to stop a transfer that abortInFlight has given up.
int watchAbort(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<const Transfer*>(userdata);
  return abortGeneration.load(std::memory_order_relaxed) != transfer.generation ? 1 : 0;
}

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& transfer = *static_cast<Transfer*>(userdata);
  const std::size_t length = size * count;
  if (length > kMaxBodyBytes - transfer.body.size()) {
    transfer.body.append(data, kMaxBodyBytes - transfer.body.size());
    transfer.bodyTooLarge = true;
    return 0;  // anything but `length` makes curl stop with a write error
  }
  transfer.body.append(data, length);
  return length;
}

// Without the blanks before it, and the blanks and the line's end after it.
std::string_view trimBlanks(std::string_view text) { return trimmedEnd(trimmedStart(text), " \t\r\n"); }

// Called once per header line, status lines included; a status line starts a new answer (a
// 1xx one comes before the final one), so what remains are the final answer's headers.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto& transfer = *static_cast<Transfer*>(userdata);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer.headers.clear();
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos && line.size() > blank + 1 && line[blank + 1] != '1') {
      transfer.answered = true;
    }
    return length;
  }
  if ((line.starts_with(' ') || line.starts_with('\t')) && !transfer.headers.empty()) {
    // An obsolete folded continuation of the previous header's value.
    transfer.headers.back().value.append(" ").append(trimBlanks(line));
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;  // the blank line that ends the head
  transfer.headers.push_back(
      {std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1)))});
  return length;
}

bool isTokenChar(unsigned char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// A value with a line break or another control character would end the header early and
// let the rest pass for headers of its own.
bool isValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return isControlButTab(static_cast<unsigned char>(c)); });
}

// Credentials that must not follow a redirect to another origin.
bool isCredentialHeader(std::string_view canonicalName) {
  return canonicalName == "Authorization" || canonicalName == "X-Api-Key" ||
         canonicalName == "Www-Authenticate" || canonicalName == "Cookie" || canonicalName == "Cookie2";
}

Result<HeaderList> headerList(const std::vector<Header>& headers, bool credentials) {
  HeaderList list;
  bool acceptGiven = false;
  bool expectGiven = false;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // The list now hangs from `grown`: the old head is not freed on its own.
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
  };
  for (const Header& header : headers) {
    if (!isToken(header.name)) {
      return fail(
          transportError(FailedStep::Create, fmt::format("invalid header field name \"{}\"", header.name)));
    }
    const std::string name = canonicalHeaderName(header.name);
    if (!isValidHeaderValue(header.value)) {
      return fail(
          transportError(FailedStep::Create, fmt::format("invalid header field value for \"{}\"", name)));
    }
    if (!credentials && isCredentialHeader(name)) continue;
    acceptGiven = acceptGiven || name == "Accept";
    expectGiven = expectGiven || name == "Expect";
    const std::string_view value = trimBlanks(header.value);
    // curl drops a header written "Name:"; "Name;" sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : fmt::format("{}: {}", name, value);
    if (!append(line)) return fail(transportError(FailedStep::Create, "out of memory"));
  }
  // "Name:" removes a header curl would add by itself: no "Accept: */*" unless asked for,
  // and no "Expect: 100-continue" wait before a large body.
  if (!acceptGiven && !append("Accept:")) return fail(transportError(FailedStep::Create, "out of memory"));
  if (!expectGiven && !append("Expect:")) return fail(transportError(FailedStep::Create, "out of memory"));
  return list;
}

// Left to itself curl would take an address without a scheme for "http://" and send its
// path and query in clear; here an address must be whole and name its scheme.
Status checkAddress(const std::string& url, FailedStep step) {
  const std::string_view malformed = curl_easy_strerror(CURLE_URL_MALFORMAT);
  if (url.find('\0') != std::string::npos) return fail(transportError(step, std::string(malformed)));
  std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
  if (!parsed) return fail(transportError(step, "out of memory"));
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    return fail(transportError(step, fmt::format("{}: {}", malformed, curl_url_strerror(code))));
  }
  // curl also reads "http:/host" and "http:///host" as naming a host; a path's first segment
  // must not turn into a host name.
  const std::size_t colon = url.find(':');
  const bool hasAuthority = colon != std::string::npos && url.compare(colon, 3, "://") == 0 &&
                            url.size() > colon + 3 &&
                            std::string_view("/?#").find(url[colon + 3]) == std::string_view::npos;
  if (!hasAuthority) return fail(transportError(step, fmt::format("{}: no host in address", malformed)));
  return {};
}

// Whether the request may be sent again when it is unknown whether the service applied it.
bool isSafeToRepeat(const Request& request) {
  return request.safeToRepeat || request.method == "GET" || request.method == "HEAD";
}

// Sets every option of one request on a freshly reset handle. `step` is what a failure here
// counts as: Create for the caller's request, Send for a redirect's. `ownConnection` puts the
// request on a new connection that closes after it.
Status configure(CURL* handle, const Hop& hop, curl_slist* headers, Transfer& transfer,
                 const TrustStore& trust, FailedStep step, std::chrono::milliseconds timeLeft,
                 bool ownConnection) {
  if (auto address = checkAddress(hop.url, step); !address) return address;
  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_URL, hop.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, transfer.errorBuffer.data());
  set(CURLOPT_USERAGENT, "larkbridge");
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_FOLLOWLOCATION, 0L);  // followed in Client::exchange
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's CONNECT answer is not the answer
  set(CURLOPT_WRITEFUNCTION, &writeBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_HEADERFUNCTION, &readHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &watchAbort);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  // Without RequestTimeout a request waits as long as the service takes. Certificate checks,
  // the proxy variables and keep-alive are curl's defaults; the CAs may be the operator's.
  if (timeLeft.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft.count()));
  if (!trust.file.empty()) {
    set(CURLOPT_CAINFO, trust.file.c_str());
    set(CURLOPT_PROXY_CAINFO, trust.file.c_str());
  }
  if (!trust.dir.empty()) {
    set(CURLOPT_CAPATH, trust.dir.c_str());
    set(CURLOPT_PROXY_CAPATH, trust.dir.c_str());
  }
  // curl sends a request again, on a new connection, when a reused connection closes before
  // any byte of the answer: the service may have applied it all the same. A request that is
  // not safe to repeat therefore never goes on a reused connection, and leaves none behind.
  if (ownConnection) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }

  const bool post = hop.method == "POST";
  const bool expectsBody = post || hop.method == "PUT" || hop.method == "PATCH";
  if (hop.body != nullptr || expectsBody) {
    // The length is announced; an absent body on these methods goes as an empty one.
    static constexpr char kEmpty[] = "";
    const char* bytes = hop.body != nullptr ? hop.body->data() : kEmpty;
    const auto size = static_cast<curl_off_t>(hop.body != nullptr ? hop.body->size() : 0);
    set(CURLOPT_POSTFIELDSIZE_LARGE, size);
    set(CURLOPT_POSTFIELDS, bytes);
    if (!post) set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  if (code != CURLE_OK) return fail(transportError(step, curl_easy_strerror(code)));
  return {};
}

// Which step a failed transfer stopped at: reading, once its answer had started arriving.
FailedStep failedStep(CURLcode code, const Transfer& transfer, FailedStep cannotMake) {
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
      code == CURLE_BAD_FUNCTION_ARGUMENT) {
    return cannotMake;
  }
  if (transfer.bodyTooLarge || code == CURLE_WRITE_ERROR || transfer.answered) return FailedStep::Read;
  return FailedStep::Send;
}

// A connection refused, one broken before its answer was whole (reset, closed, nothing
// sent back), or HTTP_TIMEOUT's expiry: faults after which a request safe to repeat may go
// again. Anything else (an abort, an answer too large, a name that does not resolve, TLS)
// would only fail the same way again.
TransportFault transportFault(CURLcode code, const Transfer& transfer) {
  if (transfer.bodyTooLarge) return TransportFault::Other;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return TransportFault::Refused;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return TransportFault::Broken;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFault::TimedOut;
    default:
      return TransportFault::Other;
  }
}

std::string describe(CURLcode code, const Transfer& transfer) {
  if (transfer.bodyTooLarge) return fmt::format("answer body larger than {} bytes", kMaxBodyBytes);
  if (code == CURLE_ABORTED_BY_CALLBACK) return "request aborted";
  std::string text = curl_easy_strerror(code);
  const std::string_view detail = trimBlanks(std::string_view(transfer.errorBuffer.data()));
  if (!detail.empty() && detail != text) text.append(": ").append(detail);
  return text;
}

// curl's texts name hosts and ports; this makes sure no address path or query, where
// secrets travel, no header value and no secret of the run ever reaches an error text.
std::string scrub(std::string_view text, CURL* handle, const Request& request, const Hop& hop) {
  Redactor secrets;
  const char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    secrets.addSecretAddress(effective);
  }
  secrets.addSecretAddress(hop.url);
  secrets.addSecretAddress(request.url);
  for (const Header& header : request.headers) secrets.addHeaderValue(header.value);
  return redact(text, secrets);
}

Response answerOf(CURL* handle, Transfer& transfer) {
  Response response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  response.headers = std::move(transfer.headers);
  return response;
}

// The shorter of two limits, zero standing for none.
std::chrono::milliseconds shorter(std::chrono::milliseconds a, std::chrono::milliseconds b) {
  if (a.count() <= 0) return b;
  if (b.count() <= 0) return a;
  return std::min(a, b);
}

// The request's own limit or RequestTimeout, whichever is shorter; zero for none.
std::chrono::milliseconds timeLimit(const Request& request) {
  return shorter(request.timeout, RequestTimeout);
}

// One of the caller's requests and its redirect chain, on an easy handle of its own. Whoever
// performs it gives each hop's result to `next` until the call has its outcome.
class Call {
 public:
  // `budgetLeft`: what is left of the request's budget, when shorter than its own limit;
  // zero for none.
  Call(Pool<EasyHandle>& handles, const Request& request, const TrustStore& trust,
       std::chrono::milliseconds budgetLeft)
      : lease_(handles),
        request_(request),
        trust_(trust),
        budgetLeft_(budgetLeft),
        hop_{request.method, request.url, request.body ? &*request.body : nullptr, true},
        generation_(abortGeneration.load(std::memory_order_relaxed)),
        began_(std::chrono::steady_clock::now()) {}
  ~Call() {
    leave();
    // A handle goes back reset, so that it keeps no pointer into this call.
    if (handle() != nullptr) curl_easy_reset(handle());
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  CURL* handle() const { return static_cast<CURL*>(lease_.get()); }
  bool ended() const { return outcome_.has_value(); }
  // Whether abortInFlight was called since the call was made: a call still waiting for its
  // turn is given up with the ones in flight.
  bool aborted() const { return abortGeneration.load(std::memory_order_relaxed) != generation_; }
  // A call that waited for its turn has its whole time from its sending on.
  void sendingNow() { began_ = std::chrono::steady_clock::now(); }

  // Makes the handle ready for the first hop. False when the request cannot be made; the
  // outcome is then set.
  bool begin() {
    if (!isToken(request_.method)) {
      return end(
          fail(transportError(FailedStep::Create, fmt::format("invalid method \"{}\"", request_.method))));
    }
    if (handle() == nullptr)
      return end(fail(transportError(FailedStep::Create, "cannot create a curl handle")));
    sentRequests.fetch_add(1, std::memory_order_relaxed);
    return prepare();
  }

  // Takes curl's result for the hop just performed. True when a redirect is ready to be
  // performed next; false when the outcome is set.
  bool next(CURLcode code) {
    if (code != CURLE_OK) {
      fault_ = transportFault(code, transfer_);
      const FailedStep step = failedStep(code, transfer_, cannotMake());
      Error error = transportError(step, scrub(describe(code, transfer_), handle(), request_, hop_));
      if (step != FailedStep::Read) return end(fail(std::move(error)));
      return end(Exchange{answerOf(handle(), transfer_), std::move(error)});
    }
    Response response = answerOf(handle(), transfer_);
    const char* location = nullptr;
    curl_easy_getinfo(handle(), CURLINFO_REDIRECT_URL, &location);
    // A redirect without a usable target is an answer like any other.
    if (!internal::isFollowedRedirect(response.status) || location == nullptr) {
      return end(Exchange{std::move(response), std::nullopt});
    }
    if (redirects_ == internal::kMaxRedirects) {
      return end(
          fail(transportError(FailedStep::Send, fmt::format("{}: Maximum ({}) redirects followed",
                                                            curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS),
                                                            internal::kMaxRedirects))));
    }
    if (std::string rewrite = internal::refusedRewrite(hop_, response.status, location); !rewrite.empty()) {
      return end(fail(transportError(FailedStep::Send, std::move(rewrite))));
    }
    const RedirectVerdict verdict = judgeRedirect(request_.url, hop_.url, location, request_.credentialBody);
    if (!verdict.refusal.empty()) return end(fail(transportError(FailedStep::Send, verdict.refusal)));
    hop_ = internal::nextHop(hop_, response.status, location, verdict.credentials);
    ++redirects_;
    return prepare();
  }

  // Performs the hop on `multi` until `next` is given its result.
  CURLMcode join(CURLM* multi) {
    const CURLMcode code = curl_multi_add_handle(multi, handle());
    if (code == CURLM_OK) multi_ = multi;
    return code;
  }
  void leave() {
    if (multi_ != nullptr) curl_multi_remove_handle(multi_, handle());
    multi_ = nullptr;
  }

  // Ends a call that its driver could not finish.
  void abandon(Error error) {
    leave();
    end(fail(std::move(error)));
  }

  Result<Exchange> outcome() { return std::move(*outcome_); }
  // What curl's failure was, as the retry policy tells faults apart; None after an answer
  // (or an outcome decided here, which is Other when it is an error).
  TransportFault fault() const {
    if (fault_ == TransportFault::None && outcome_ && !*outcome_) return TransportFault::Other;
    return fault_;
  }

 private:
  // Only the caller's own request can fail to be made; a redirect's failure is a send failure.
  FailedStep cannotMake() const { return redirects_ == 0 ? FailedStep::Create : FailedStep::Send; }

  bool prepare() {
    if (redirects_ > 0) curl_easy_reset(handle());
    auto headers = headerList(request_.headers, hop_.credentials);
    if (!headers) return end(std::unexpected(std::move(headers.error())));
    headers_ = std::move(*headers);
    transfer_ = Transfer{};
    transfer_.generation = generation_;
    // A redirect gets what is left of the request's time, not a time of its own.
    std::chrono::milliseconds timeLeft{0};
    if (const auto limit = shorter(timeLimit(request_), budgetLeft_); limit.count() > 0) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began_);
      timeLeft = std::max(limit - spent, std::chrono::milliseconds(1));
    }
    if (auto configured = configure(handle(), hop_, headers_.get(), transfer_, trust_, cannotMake(), timeLeft,
                                    !isSafeToRepeat(request_));
        !configured) {
      return end(std::unexpected(std::move(configured.error())));
    }
    return true;
  }

  bool end(Result<Exchange> outcome) {
    outcome_ = std::move(outcome);
    return false;
  }

  Lease<EasyHandle> lease_;
  const Request& request_;
  const TrustStore& trust_;
  std::chrono::milliseconds budgetLeft_;
  Hop hop_;
  std::uint64_t generation_;
  std::chrono::steady_clock::time_point began_;
  int redirects_ = 0;
  HeaderList headers_;  // the hop's, held while curl may read them
  Transfer transfer_;   // filled by curl's callbacks; its address is set on the handle
  CURLM* multi_ = nullptr;
  std::optional<Result<Exchange>> outcome_;
  TransportFault fault_ = TransportFault::None;
};

// The longest curl_multi_poll waits; curl wakes it earlier for its own timers and for any
// socket activity.
constexpr int kPollMillis = 1000;

Call* callOf(std::deque<Call>& calls, CURL* handle) {
  for (Call& call : calls) {
    if (call.handle() == handle) return &call;
  }
  return nullptr;
}

Error multiError(CURLMcode code) { return transportError(FailedStep::Send, curl_multi_strerror(code)); }

// When each call may go, and what may keep one that waited for its turn from going (a stop,
// the run's deadline): an error then becomes its outcome. No times: every call goes at once.
struct Turns {
  std::vector<std::chrono::steady_clock::time_point> due;
  std::function<std::optional<Error>()> refusal;
};

// Performs the calls together on one thread and returns when each has its outcome: one poll
// over all of their sockets, no thread per request. A call with a turn joins the others when
// its turn comes.
void performTogether(CURLM* multi, std::deque<Call>& calls, const Turns& turns = {}) {
  std::size_t active = 0;
  auto start = [&](Call& call) {
    if (const CURLMcode code = call.join(multi); code != CURLM_OK) return call.abandon(multiError(code));
    ++active;
  };
  std::vector<bool> waiting(calls.size(), false);
  std::size_t waitingCount = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (k < turns.due.size() && turns.due[k] > std::chrono::steady_clock::now()) {
      waiting[k] = true;
      ++waitingCount;
      continue;
    }
    if (calls[k].begin()) start(calls[k]);
  }
  // The calls whose turn has come go; the wait until the next turn, when one is left.
  auto startDue = [&]() -> std::optional<std::chrono::milliseconds> {
    std::optional<std::chrono::milliseconds> next;
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < calls.size(); ++k) {
      if (!waiting[k]) continue;
      // A stop does not wait for the turn: the call would not go then either.
      if (calls[k].aborted()) {
        calls[k].abandon(transportError(FailedStep::Send, "request aborted"));
      } else if (auto refused = turns.refusal ? turns.refusal() : std::nullopt) {
        calls[k].abandon(std::move(*refused));
      } else if (turns.due[k] > now) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(turns.due[k] - now);
        if (!next || left < *next) next = left;
        continue;
      } else {
        calls[k].sendingNow();
        if (calls[k].begin()) start(calls[k]);
      }
      waiting[k] = false;
      --waitingCount;
    }
    return next;
  };
  while (active > 0 || waitingCount > 0) {
    std::optional<std::chrono::milliseconds> nextTurn;
    if (waitingCount > 0) nextTurn = startDue();
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    bool restarted = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message is gone once its handle leaves the multi handle.
      const CURLcode result = message->data.result;
      Call* call = callOf(calls, message->easy_handle);
      if (call == nullptr) continue;
      call->leave();
      --active;
      if (call->next(result)) {
        start(*call);
        restarted = true;
      }
    }
    // A redirect just added needs no wait: curl has it due at once. Nor does a turn that has
    // come.
    if (code == CURLM_OK && (active > 0 || waitingCount > 0) && !restarted) {
      int millis = kPollMillis;
      if (nextTurn) millis = static_cast<int>(std::clamp<std::int64_t>(nextTurn->count(), 0, kPollMillis));
      if (waitingCount == 0 || millis > 0) code = curl_multi_poll(multi, nullptr, 0, millis, nullptr);
    }
    if (code != CURLM_OK) {
      for (Call& call : calls) {
        if (!call.ended()) call.abandon(multiError(code));
      }
      return;
    }
  }
}

// One try's outcome, and its fault as the retry policy sees it.
struct Tried {
  Result<Exchange> outcome = fail(Error("not sent"));
  TransportFault fault = TransportFault::None;
};

// The requests of one try that go again, why, and the wait before; and those that would,
// but whose answer asked for a wait longer than kLongestWait, with that wait.
struct Retrial {
  std::vector<std::size_t> indices;
  std::vector<RetryReason> reasons;
  std::chrono::milliseconds wait{0};
  std::vector<std::pair<std::size_t, std::chrono::milliseconds>> refused;

  // The debug line of the wait, without any path or query.
  std::string line(std::string_view service, std::span<const Request> requests, int retry,
                   int retries) const {
    std::vector<std::string_view> why;
    for (RetryReason reason : reasons) {
      if (std::find(why.begin(), why.end(), reasonLabel(reason)) == why.end())
        why.push_back(reasonLabel(reason));
    }
    const Request& first = requests[indices.front()];
    const std::string origin = schemeAndHost(first.url).value_or("(unparsable address)");
    std::string on = indices.size() == 1
                         ? fmt::format("{} {}", first.method, origin)
                         : fmt::format("{} requests ({} {})", indices.size(), first.method, origin);
    return fmt::format("{}: {} on {}; waiting {} before try {} of {}", service, fmt::join(why, ", "), on,
                       formatDuration(wait), retry + 1, retries + 1);
  }

  // The wait counts once, with the first throttled request.
  void count(std::string_view service) const {
    bool waitCounted = false;
    for (RetryReason reason : reasons) {
      const bool throttled = reason == RetryReason::Throttled;
      countRetry(service, reason, throttled && !waitCounted ? wait : std::chrono::milliseconds(0));
      waitCounted = waitCounted || throttled;
    }
  }
};

std::optional<std::string_view> headerValue(const Response& response, std::string_view name) {
  for (const Header& header : response.headers) {
    if (sameHeaderName(header.name, name)) return header.value;
  }
  return std::nullopt;
}

// Which of the requests just tried go again after `retry - 1` new tries, and after how long:
// the longest of their waits, each the answer's Retry-After or else the backoff's.
Retrial retrial(const RetryPolicy& policy, const BackoffPolicy& backoff, std::span<const Request> requests,
                const std::vector<std::size_t>& pending, const std::vector<Tried>& tried, int retry) {
  Retrial again;
  for (std::size_t i : pending) {
    const Request& request = requests[i];
    const Tried& one = tried[i];
    const Response* answer = one.outcome ? &one.outcome->response : nullptr;
    if (answer != nullptr && request.finalAnswer != nullptr && request.finalAnswer(*answer)) continue;
    const long status = answer != nullptr && !one.outcome->readError ? answer->status : 0;
    const auto reason = policy.reasonFor(status, one.fault, isSafeToRepeat(request));
    if (!reason) continue;
    std::optional<std::chrono::milliseconds> wait;
    if (policy.on == RetryOn::AnyFailureAtOnce) {
      wait = std::chrono::milliseconds(0);
    } else if (status != 0) {
      if (const auto value = headerValue(*answer, "Retry-After")) {
        wait = retryAfter(*value, std::chrono::system_clock::now());
      }
    }
    if (wait && *wait > kLongestWait) {
      again.refused.emplace_back(i, *wait);
      continue;
    }
    again.indices.push_back(i);
    again.reasons.push_back(*reason);
    again.wait = std::max(again.wait, wait.value_or(backoff.delay(retry)));
  }
  return again;
}

// send's view of an exchange: an answer that could not be read whole is an error.
Result<Response> wholeAnswer(Result<Exchange> exchanged) {
  if (!exchanged) return std::unexpected(std::move(exchanged.error()));
  if (exchanged->readError) return fail(std::move(*exchanged->readError));
  return std::move(exchanged->response);
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string canonical(name);
  bool upper = true;
  for (char& c : canonical) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return canonical;
}

std::string refusedWaitNote(const Response& response) {
  if (!response.refusedWait) return "";
  return fmt::format(" (the service asked to wait {} before another try, more than the longest wait of {})",
                     formatDuration(*response.refusedWait), formatDuration(kLongestWait));
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct Client::Impl {
  explicit Impl(Limits given) : limits(std::move(given)), pacer(limits.perMinute) {}

  Waits& waits() const { return limits.waits != nullptr ? *limits.waits : clockWaits(); }
  std::string_view service() const {
    if (limits.service.empty()) return "HTTP";
    return limits.service;
  }
  // Waits for the turn of `count` requests; an error when the wait was stopped or refused.
  std::optional<Error> pace(std::size_t count);
  // One try of each request at `indices`, together, each within `budgetLeft` too (zero: no
  // budget): its outcome and fault go to `tried`.
  void tryTogether(CURLM* multi, std::span<const Request> requests, const std::vector<std::size_t>& indices,
                   std::vector<Tried>& tried, std::chrono::milliseconds budgetLeft);
  TimeBudget::Clock::time_point now() const {
    return limits.clock ? limits.clock() : TimeBudget::Clock::now();
  }

  CURLcode init = globalInit();  // before curl's first object is made
  const TrustStore trust = trustStoreFromEnvironment();
  internal::SharedCaches caches;
  // Declared after the caches, which they use; multi handles after easy handles, so that
  // connections close before the handles that last used them go.
  Pool<EasyHandle> handles{[share = caches.get()] { return internal::makeEasyHandle(share); }};
  Pool<MultiHandle> multis{&internal::makeMultiHandle};
  const Limits limits;
  Pacer pacer;
};

namespace {

// The error of a wait that was stopped or not started; nothing for one waited out.
std::optional<Error> refusedTurn(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::Waited:
      return std::nullopt;
    case WaitOutcome::Stopped:
      return transportError(FailedStep::Send, "request not sent: the run is stopping");
    case WaitOutcome::PastDeadline:
      return transportError(FailedStep::Send,
                            "request not sent: its turn would come after the run's deadline");
  }
  return std::nullopt;
}

}  // namespace

std::optional<Error> Client::Impl::pace(std::size_t count) {
  const auto wait = pacer.reserve(Pacer::Clock::now(), static_cast<std::int64_t>(count));
  if (wait.count() <= 0) return std::nullopt;
  countPacing(limits.service, wait);
  return refusedTurn(waits().wait(std::chrono::ceil<std::chrono::milliseconds>(wait)));
}

void Client::Impl::tryTogether(CURLM* multi, std::span<const Request> requests,
                               const std::vector<std::size_t>& indices, std::vector<Tried>& tried,
                               std::chrono::milliseconds budgetLeft) {
  // Paced, the requests take their turns one after another, each as if sent alone: sent at
  // one moment, they would need the gap of all of them before the next ones.
  const std::size_t first = pacer.paced() ? 1 : indices.size();
  if (auto refused = pace(first)) {
    for (std::size_t i : indices) tried[i] = Tried{fail(*refused), TransportFault::Other};
    return;
  }
  Turns turns;
  if (first < indices.size()) {
    const auto now = Pacer::Clock::now();
    turns.due.assign(indices.size(), now);
    for (std::size_t k = first; k < indices.size(); ++k) {
      const auto wait = pacer.reserve(now, 1);
      if (wait.count() > 0) countPacing(limits.service, wait);
      turns.due[k] = now + wait;
    }
    turns.refusal = [this] { return refusedTurn(waits().wait(std::chrono::milliseconds(0))); };
  }
  std::deque<Call> calls;  // the calls leave the multi handle before it goes back
  for (std::size_t i : indices) calls.emplace_back(handles, requests[i], trust, budgetLeft);
  performTogether(multi, calls, turns);
  for (std::size_t k = 0; k < indices.size(); ++k) {
    tried[indices[k]] = Tried{calls[k].outcome(), calls[k].fault()};
  }
}

void abortInFlight() { abortGeneration.fetch_add(1, std::memory_order_relaxed); }

std::int64_t requestsSent() { return sentRequests.load(std::memory_order_relaxed); }

Limits limitsFor(std::string service, std::int64_t perMinute) {
  Limits limits;
  limits.service = std::move(service);
  limits.perMinute = perMinute;
  return limits;
}

Client::Client() : Client(Limits{}) {}
Client::Client(Limits limits) : impl_(std::make_unique<Impl>(std::move(limits))) {}
Client::~Client() = default;

std::vector<Result<Exchange>> Client::exchangeAll(std::span<const Request> requests) const {
  std::vector<Result<Exchange>> outcomes;
  outcomes.reserve(requests.size());
  auto failAll = [&](const Error& error) {
    for (std::size_t i = 0; i < requests.size(); ++i) outcomes.push_back(fail(error));
    return std::move(outcomes);
  };
  if (impl_->init != CURLE_OK) {
    return failAll(transportError(FailedStep::Create, curl_easy_strerror(impl_->init)));
  }
  const Lease<MultiHandle> multi(impl_->multis);
  if (multi.get() == nullptr)
    return failAll(transportError(FailedStep::Create, "cannot create a curl handle"));

  std::vector<Tried> tried(requests.size());
  std::vector<std::size_t> pending(requests.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  const RetryPolicy policy{impl_->limits.retries.value_or(Retries), impl_->limits.retryOn,
                           impl_->limits.budget};
  const TimeBudget budget(policy.budget, impl_->now());
  for (int retry = 1;; ++retry) {
    impl_->tryTogether(static_cast<CURLM*>(multi.get()), requests, pending, tried, budget.left(impl_->now()));
    if (retry > policy.retries) break;
    Retrial again = retrial(policy, impl_->limits.backoff, requests, pending, tried, retry);
    for (const auto& [i, wait] : again.refused) {
      common::log::debug("{}: Retry-After of {} on {} {}: more than the longest wait, not sent again",
                         impl_->service(), formatDuration(wait), requests[i].method,
                         schemeAndHost(requests[i].url).value_or("(unparsable address)"));
      tried[i].outcome->response.refusedWait = wait;
    }
    if (again.indices.empty()) break;
    if (!budget.allows(again.wait, impl_->now())) break;  // the last outcomes stand
    common::log::debug("{}", again.line(impl_->service(), requests, retry, policy.retries));
    const bool atOnce = policy.on == RetryOn::AnyFailureAtOnce;
    if (!atOnce && impl_->waits().wait(again.wait) != WaitOutcome::Waited) break;  // the last outcomes stand
    again.count(impl_->limits.service);
    pending = std::move(again.indices);
  }
  for (Tried& one : tried) outcomes.push_back(std::move(one.outcome));
  return outcomes;
}

Result<Exchange> Client::exchange(const Request& request) const {
  return std::move(exchangeAll(std::span(&request, 1)).front());
}

Result<Response> Client::send(const Request& request) const { return wholeAnswer(exchange(request)); }

std::vector<Result<Response>> Client::sendAll(std::span<const Request> requests) const {
  std::vector<Result<Response>> responses;
  responses.reserve(requests.size());
  for (auto& exchanged : exchangeAll(requests)) responses.push_back(wholeAnswer(std::move(exchanged)));
  return responses;
}

}  // namespace common::http
