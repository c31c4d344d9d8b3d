// Atera requests share one HTTP client for the whole process, so connections to the API
// are kept alive from one request to the next. Only the main thread calls in: one request
// at a time, or reads sent together.
#include "atera/request.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "atera/settings.hpp"
#include "common/http.hpp"
#include "common/redact.hpp"

namespace atera {
namespace {

// Made at the first request, once start-up has set the pace.
common::http::Client& client() {
  static common::http::Client shared(common::http::limitsFor("Atera", RateLimit));
  return shared;
}

// A transport error, worded by the step that failed: "creating", "doing" or "reading".
// An error without a step is taken as a failure to send.
common::Error transportError(std::string_view method, std::string_view path, const common::Error& cause) {
  std::string_view verb = "doing";
  if (const auto* step = cause.payload<common::http::FailedStep>()) {
    if (*step == common::http::FailedStep::Create) verb = "creating";
    if (*step == common::http::FailedStep::Read) verb = "reading";
  }
  return common::Error::make("{} {} request to '{}': {}", verb, method, path, cause);
}

common::http::Header keyHeader() {
  if (effectiveAuthScheme(Auth, Token) == AuthScheme::Bearer) return {"Authorization", "Bearer " + Token};
  return {"X-API-KEY", Token};
}

// A refused key gets words of its own instead of Atera's body: that body is of no help to
// the operator, and an answer echoing the request would show the key.
constexpr std::string_view kKeyRefused =
    "Atera refused the API key (expired, revoked, or lacking the rights for customers, contacts, custom "
    "values or "
    "agents)";

// Any other failure answer is shown without the key, should Atera echo it, and without every
// other secret of the run.
std::string withoutSecrets(std::string_view body) {
  common::Redactor key;
  key.addSecret(Token);
  return common::redact(body, key);
}

// The request as Atera takes it.
common::http::Request made(std::string_view method, std::string_view path, std::optional<std::string> body,
                           Repeat repeat) {
  common::http::Request req;
  req.method = std::string(method);
  req.url = BaseURL + std::string(path);
  req.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}, keyHeader()};
  req.body = std::move(body);
  req.safeToRepeat = repeat == Repeat::Safe;
  return req;
}

// The client's error texts never hold the address or a header, so the key stays out.
Answer answerOf(std::string_view method, std::string_view path,
                common::Result<common::http::Exchange>&& exchanged) {
  if (!exchanged) return {{}, transportError(method, path, exchanged.error())};
  common::http::Response& response = exchanged->response;
  if (exchanged->readError) {
    return {std::move(response.body), transportError(method, path, *exchanged->readError)};
  }
  if (response.status >= 400) {
    auto err =
        common::Error::make("request to '{}' returned status code {}: {}{}", path, response.status,
                            response.status == 401 ? std::string(kKeyRefused) : withoutSecrets(response.body),
                            common::http::refusedWaitNote(response));
    return {std::move(response.body), std::move(err)};
  }
  return {std::move(response.body), std::nullopt};
}

}  // namespace

Answer request(std::string_view method, std::string_view path, std::optional<std::string> body,
               Repeat repeat) {
  return answerOf(method, path, client().exchange(made(method, path, std::move(body), repeat)));
}

std::vector<Answer> readAll(std::span<const std::string> paths) {
  std::vector<Answer> answers;
  answers.reserve(paths.size());
  // One read goes as any request does.
  if (paths.size() == 1) {
    answers.push_back(request("GET", paths.front()));
    return answers;
  }
  std::vector<common::http::Request> requests;
  requests.reserve(paths.size());
  for (const std::string& path : paths) requests.push_back(made("GET", path, std::nullopt, Repeat::Safe));
  auto exchanged = client().exchangeAll(requests);
  for (std::size_t i = 0; i < paths.size(); ++i)
    answers.push_back(answerOf("GET", paths[i], std::move(exchanged[i])));
  return answers;
}

}  // namespace atera
