/*
 * Turns each webhook post into a stored record and a console card: the body is parsed, checked by
 * a card reader, then either refused with status 400 or kept, counted and shown. Stored records
 * leave through writeState in the order they were kept. The mutex guards only the record list, so
 * it is held for an append or a dump and not while a card is read or shown.
 */
#include "sandbox/teams_service.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sandbox/service_answers.hpp"
#include "sandbox/teams_card.hpp"
#include "sandbox/time_text.hpp"

namespace sandbox {

namespace {

std::string framed(std::string_view heading, std::string_view lines) {
  return fmt::format("----- Teams card ({}) -----\n{}-----\n", heading, lines);
}

}  // namespace

void TeamsService::keep(Json message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

void TeamsService::connector(const httplib::Request& req, httplib::Response& res) {
  const Json message = Json::parse(req.body, nullptr, false);
  // Parsing runs with exceptions off, so a broken body arrives as a discarded value and must
  // become an error before any member is looked up.
  const auto shown = message.is_discarded() ? std::expected<std::string, std::string>(std::unexpected(
                                                  "Bad payload received by generic incoming webhook."))
                                            : readConnectorMessage(message);
  if (!shown) {
    res.status = 400;
    res.set_content(shown.error(), kPlainText);
    return;
  }
  Json kept;
  kept["kind"] = "connector";
  kept["receivedAt"] = rfc3339(Clock::now(), 0, 3);
  // The title is optional; the const message must be tested first, because operator[] on a const
  // object needs the key to exist.
  kept["title"] = message.contains("title") ? message["title"] : Json("");
  kept["text"] = message["text"];
  keep(std::move(kept));
  Changes::add(changes_.reportsReceived);
  console_.show(framed("connector", *shown));
  res.status = 200;
  res.set_content("1", kPlainText);
}

void TeamsService::workflows(const httplib::Request& req, httplib::Response& res) {
  const Json message = Json::parse(req.body, nullptr, false);
  const auto card = message.is_discarded()
                        ? std::expected<WorkflowsCard, std::string>(std::unexpected("the body is not JSON"))
                        : readWorkflowsCard(message);
  if (!card) {
    Json error;
    error["error"] = {{"code", "InvalidRequestContent"},
                      {"message", "Invalid Adaptive Card message: " + card.error()}};
    return answerJson(res, 400, error.dump(), "application/json; charset=utf-8");
  }
  // Teams posts any well-formed card; whether it is larkbridge's whole report is noted, so a
  // demo or an end-to-end test sees a card that lost a fact.
  const std::vector<std::string> problems = reportFactProblems(card->facts);
  std::string shown = card->lines;
  if (!problems.empty())
    shown += fmt::format("(note: not the whole run report: {})\n", fmt::join(problems, "; "));
  Json kept;
  kept["kind"] = "workflows";
  kept["receivedAt"] = rfc3339(Clock::now(), 0, 3);
  kept["payload"] = message;
  // A whole report is kept as an empty array, so each workflows record has this member.
  kept["reportProblems"] = problems;
  keep(std::move(kept));
  Changes::add(changes_.reportsReceived);
  console_.show(framed("workflows", shown));
  res.status = 202;
}

void TeamsService::writeState(std::string& out) const {
  std::lock_guard lock(mutex_);
  // Appends to what `out` already holds; with no messages the result is {"messages":[]}.
  out += "{\"messages\":[";
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (i > 0) out += ',';
    out += messages_[i].dump();
  }
  out += "]}";
}

}  // namespace sandbox
