// The one HTTP layer of the program (libcurl underneath).
//
// A Client sends a request and returns the status and the whole body, or a transport
// error. It follows a 301, 302, 303, 307 or 308 answer that names its target, up to 10 of
// them and only where judgeRedirect allows; a write (POST, PUT, PATCH) only through 307 and
// 308, a 301, 302 or 303 to a write failing with an error naming the status and the target's
// scheme and host. Any other 3xx answer, or one without a target, is returned as it came. It has no time-out
// unless RequestTimeout sets one, checks certificates, announces a body's length, honours the proxy
// variables, accepts compressed answers and keeps its connections alive for reuse. Certificates are checked
// against the CAs that CURL_CA_BUNDLE, or SSL_CERT_FILE and SSL_CERT_DIR, name when the Client is made (as
// the curl command line takes them), else curl's own; checking cannot be turned off. Several requests may be
// sent together from one thread, and one Client may be used from several threads at once. An HTTP status is a
// result the caller interprets, never an error here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/http_retry.hpp"

namespace common::http {

struct Header {
  std::string name;  // sent canonicalised: "content-type" -> "Content-Type", "SOAPAction" -> "Soapaction"
  std::string value;
};

struct Response;

struct Request {
  std::string method;               // "GET", "POST", "PUT", "PATCH"
  std::string url;                  // a complete address
  std::vector<Header> headers;      // sent in this order
  std::optional<std::string> body;  // sent with Content-Length; absent: no body
  // The body holds a credential (a login): a redirect to another origin fails instead of
  // taking the request there.
  bool credentialBody = false;
  // The request may be sent again after an answer or a fault that leaves unknown whether
  // the service applied it (502, 503, 504, a refused or broken connection, a time-out): a
  // read, an update, an upsert by external id. A creation is not: sent twice, it could
  // create twice. GET and HEAD are always safe to repeat. A request that is not is sent once
  // by every layer: on a new connection of its own, closed after it, so that curl's own
  // re-send on a reused connection that dies before answering cannot happen.
  bool safeToRepeat = false;
  // When given and true for an answer, that answer is final even where the retry policy
  // would send the request again (a service's own "do not try again").
  bool (*finalAnswer)(const Response&) = nullptr;
  // The longest this request may take, its redirects and its whole answer included, when it
  // is shorter than RequestTimeout (or RequestTimeout is zero); zero: RequestTimeout alone.
  std::chrono::milliseconds timeout{0};
};

struct Response {
  long status = 0;
  std::string body;
  std::vector<Header> headers;  // the final answer's headers, names as received
  // The wait its Retry-After asked for when that was longer than kLongestWait, which is why
  // the request was not sent again although the retry policy would have sent it.
  std::optional<std::chrono::milliseconds> refusedWait;
};

// What the callers add to the error of such an answer: " (the service asked to wait 24h0m0s
// before another try, more than the longest wait of 15m0s)"; empty for any other answer.
std::string refusedWaitNote(const Response& response);

// Beside a transport error, which step failed: the request could not be made (a malformed
// address, an unsupported scheme), could not be sent (connection, TLS, too many
// redirects), or its answer could not be read whole. Carried as the Error's payload.
enum class FailedStep { Create, Send, Read };

// The longest one request may take, its redirects and the whole answer included; zero (the
// default) for no limit. Start-up sets it once, before the first request. A request that
// runs out of time fails as a send or read error ("Timeout was reached: ...").
inline std::chrono::milliseconds RequestTimeout{0};

// How many times a request may be sent again after a 429, or, safe to repeat, after a
// transient fault (see Request::safeToRepeat): 0 (the default) makes every answer final.
// Start-up sets it once (RETRIES), before the first request; a Client may have its own.
inline int Retries = 0;

// Sets both, once, before the first request.
inline void useLimits(std::chrono::milliseconds requestTimeout, int retries) {
  RequestTimeout = requestTimeout;
  Retries = retries;
}

// What a Client keeps to for its service.
struct Limits {
  // Names the service in the debug line of each wait and in the counts (http_counts.hpp);
  // empty: not counted.
  std::string service;
  std::optional<int> retries;  // sends after the first; unset: Retries
  // The most requests in any minute as the service counts them, spaced evenly with a margin
  // for the network's jitter (http_pacing.hpp); 0: no pacing.
  std::int64_t perMinute = 0;
  // The waits before a new try without Retry-After: exponential backoff with full jitter
  // from 1 s, doubling, capped at 60 s.
  BackoffPolicy backoff;
  // How waits are made: null for the real clock, bounded by the run's deadline and ended by
  // a stop (http_retry.hpp); a test may give waits that take no time.
  Waits* waits = nullptr;
  // Which outcomes go again, and when (http_retry.hpp).
  RetryOn retryOn = RetryOn::TransientFaults;
  // How long every try of one request may take together, waits included (TimeBudget);
  // zero: no limit.
  std::chrono::milliseconds budget{0};
  // The clock the budget is counted on; empty: the steady clock. A test may give its own.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// The limits of a service's Client: the common retries and backoff, the real clock.
Limits limitsFor(std::string service, std::int64_t perMinute = 0);

// Makes every request in flight at this moment, on any Client and any thread, fail soon
// with the error "request aborted" (a send or read error); requests started afterwards are
// not touched. Safe to call from any thread; it only flips a counter that the transfers
// watch, so it does not wait for them.
void abortInFlight();

// How many requests this process has sent so far, each try counted.
std::int64_t requestsSent();

// Redirects are followed by this policy, at most 10 of them: never from https to http; to
// another origin (scheme, host or port) than the request's own without "X-Api-Key",
// "Authorization" and cookies; a request whose body holds a credential never leaves its
// origin. `refusal` is empty when the redirect may be followed, else the error text, which
// names both origins by scheme and host (port included) only.
struct RedirectVerdict {
  std::string refusal;
  bool credentials = true;  // whether the credential headers go along
};
RedirectVerdict judgeRedirect(std::string_view firstURL, std::string_view fromURL, std::string_view toURL,
                              bool credentialBody);

// "content-type" -> "Content-Type"; the first letter and each letter after a hyphen
// upper-case, the rest lower-case.
std::string canonicalHeaderName(std::string_view name);

// Whether two header names are the same name: equal but for the case of ASCII letters, as
// their canonical forms would be, without making either.
bool sameHeaderName(std::string_view a, std::string_view b);

// The largest answer body read into memory; a larger one fails as a read error.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{128} << 20;

// An answer as far as it arrived. When its body could not be read whole, `readError` holds
// that error (payload FailedStep::Read) and `response` the status, the headers and the bytes
// read so far, for callers that still report or use a partial answer.
struct Exchange {
  Response response;
  std::optional<Error> readError;
};

// A request that gets a 429, or a request safe to repeat that gets a transient fault, is
// sent again after a wait, up to its Limits' retries: the wait is the answer's Retry-After
// when it has one, else the backoff's. A wait that is stopped, or would pass the run's
// deadline or spend the Limits' budget, is not waited out: the last answer (or error) is then
// the request's outcome. So is an answer whose Retry-After asks for more than kLongestWait
// (Response::refusedWait). Under RetryOn::AnyFailureAtOnce the new try follows at once.
// Requests sent together that need a new try wait together, for the longest of their waits.
class Client {
 public:
  Client();
  explicit Client(Limits limits);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request. Errors (payload FailedStep): the request could not be made or sent ("too many
  // redirects", connection refused, TLS failure, ...) or the answer could not be read
  // whole. The error text never holds the address's path or query, nor any header.
  Result<Response> send(const Request& request) const;
  // Like send, but an answer whose body could not be read whole still comes back, with the
  // read error beside it. Errors: the request could not be made or sent.
  Result<Exchange> exchange(const Request& request) const;

  // Sends the requests at once, each on a connection of its own (or sharing one where the
  // protocol multiplexes), and returns when every one has ended: one result per request, in
  // order, as send or exchange gives it. All of it runs on the calling thread. Under pacing
  // they take their turns one after another, each joining the ones in flight when its turn
  // comes; a stop or the run's deadline keeps the ones still waiting from going, and
  // abortInFlight ends them all.
  std::vector<Result<Response>> sendAll(std::span<const Request> requests) const;
  std::vector<Result<Exchange>> exchangeAll(std::span<const Request> requests) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace common::http
