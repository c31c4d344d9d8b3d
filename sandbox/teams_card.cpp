/*
 * Checks messages posted to Teams and turns them into the plain text a reader would see.
 * readConnectorMessage handles the title-and-HTML form. readWorkflowsCard handles adaptive cards:
 * it validates each attachment's wrapper, then lets one CardReader walk the body recursively,
 * gathering lines and facts. Refusals come back as text naming the place, such as
 * attachments[0].content.body[2], and the first one ends the reading. reportFactProblems works on
 * the facts gathered that way and, unlike the readers, lists all that is wrong at once.
 */
#include "sandbox/teams_card.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

namespace sandbox {

namespace {

constexpr std::string_view kCardType = "application/vnd.microsoft.card.adaptive";

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Works in a single pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<".
// An ampersand that starts no listed entity is kept as it is.
std::string decodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"},   {"&gt;", ">"},   {"&quot;", "\""},
      {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, plain] : kEntities) {
        // substr stops at the end of the text, so an entity cut off there simply does not match.
        if (text.substr(i, entity.size()) == entity) {
          out += plain;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// A search for a few typical tags, not a parse: "<br" also covers "<br/>", and "</" any closing
// tag. A lone "<", as in "3 < 5", does not count.
bool holdsHtml(std::string_view text) {
  for (std::string_view tag : {"<b>", "<i>", "<br", "<p>", "</"}) {
    if (text.find(tag) != std::string_view::npos) return true;
  }
  return false;
}

// A null pointer means the key is absent; a key holding JSON null gives a valid pointer, and
// callers rely on that difference. The pointer refers into `object` and lives no longer than it.
const Json* member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool isText(const Json* value) { return value != nullptr && value->is_string(); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at` on; returns where they end.
std::size_t skipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && isDigit(text[at])) ++at;
  return at;
}

// "12", "-1".
bool isCounter(std::string_view text) {
  // One leading minus is allowed, but digits must follow: "-" alone leaves an empty text and is
  // refused, as is "+1".
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && skipDigits(text, 0) == text.size();
}

// "05-03-2024 14:05:09".
bool isReportDate(std::string_view text) {
  constexpr std::string_view kShape = "00-00-0000 00:00:00";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '0' in the shape stands for any digit; every other character must match exactly. Only the
    // form is compared, not whether the day or hour exists.
    if (kShape[i] == '0' ? !isDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}

// "0s", "850ms", "5.25s", "2m5s", "1h0m7s": once hours are written, minutes are too.
bool isDuration(std::string_view text) {
  std::size_t at = skipDigits(text, 0);
  if (at == 0) return false;
  // Must come before the unit checks, which would take the m of "850ms" for minutes and refuse it
  // for lack of digits.
  if (text.substr(at) == "ms") return true;
  // Each larger unit is followed by the digits of the next one.
  auto unitThenDigits = [&](char unit) {
    // `at` moves only on success, so a unit that is absent leaves the position for the next check.
    if (at >= text.size() || text[at] != unit) return false;
    const std::size_t next = skipDigits(text, at + 1);
    if (next == at + 1) return false;
    at = next;
    return true;
  };
  // In "1h0m7s", `at` goes from 1 (h) to 3 (m) to 5 (s), and the final "s" matches. "1h7s" fails
  // here, as no minutes follow the hours. In "2m5s" the hour step fails without moving, and the
  // next line reads the minutes.
  if (unitThenDigits('h') && !unitThenDigits('m')) return false;
  if (at < text.size() && text[at] == 'm' && !unitThenDigits('m')) return false;
  if (at < text.size() && text[at] == '.' && !unitThenDigits('.')) return false;
  return text.substr(at) == "s";
}

// Collects the output of a whole message: the text as shown, the facts as pairs, and whether any
// text held HTML. On an error the content is only partly filled and must not be used.
struct CardReader {
  std::string lines;
  std::vector<std::pair<std::string, std::string>> factsRead;
  bool html = false;

  // Calls element for each entry, which calls back here for containers and columns, so nesting is
  // followed to any depth while `where` grows into the full path.
  std::expected<void, std::string> elements(const Json& list, std::string_view where) {
    if (!list.is_array()) return std::unexpected(fmt::format("{} must be a list", where));
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (auto ok = element(list[i], fmt::format("{}[{}]", where, i)); !ok) return ok;
    }
    return {};
  }

  std::expected<void, std::string> element(const Json& item, const std::string& where) {
    // This check has to come first: operator[] on a const object is undefined when the key is
    // missing.
    if (!item.is_object() || !isText(member(item, "type"))) {
      return std::unexpected(fmt::format("{} must be an object with a \"type\"", where));
    }
    const std::string type = item["type"].get<std::string>();
    if (type == "TextBlock") return textBlock(item, where);
    if (type == "FactSet") return factSet(item, where);
    if (type == "Container") {
      const Json* items = member(item, "items");
      if (items == nullptr) return std::unexpected(fmt::format("{}: a Container needs \"items\"", where));
      return elements(*items, where + ".items");
    }
    if (type == "ColumnSet") {
      const Json* columns = member(item, "columns");
      if (columns == nullptr || !columns->is_array()) {
        return std::unexpected(fmt::format("{}: a ColumnSet needs a \"columns\" list", where));
      }
      for (std::size_t c = 0; c < columns->size(); ++c) {
        const Json* items = (*columns)[c].is_object() ? member((*columns)[c], "items") : nullptr;
        // A column without "items" is skipped, whereas a Container without them is an error.
        if (items == nullptr) continue;
        if (auto ok = elements(*items, fmt::format("{}.columns[{}].items", where, c)); !ok) return ok;
      }
      return {};
    }
    return {};  // other elements (images, actions) show nothing here
  }

  std::expected<void, std::string> textBlock(const Json& item, const std::string& where) {
    const Json* text = member(item, "text");
    if (!isText(text)) return std::unexpected(fmt::format("{}: a TextBlock needs \"text\" as text", where));
    note(text->get_ref<const std::string&>());
    lines += text->get<std::string>();
    lines += '\n';
    return {};
  }

  std::expected<void, std::string> factSet(const Json& item, const std::string& where) {
    const Json* facts = member(item, "facts");
    if (facts == nullptr || !facts->is_array()) {
      return std::unexpected(fmt::format("{}: a FactSet needs a \"facts\" list", where));
    }
    for (std::size_t f = 0; f < facts->size(); ++f) {
      const Json& fact = (*facts)[f];
      // Both must be strings: a number as a fact's value is refused, not converted.
      if (!fact.is_object() || !isText(member(fact, "title")) || !isText(member(fact, "value"))) {
        return std::unexpected(fmt::format("{}.facts[{}] needs \"title\" and \"value\" as text", where, f));
      }
      note(fact["title"].get_ref<const std::string&>());
      note(fact["value"].get_ref<const std::string&>());
      factsRead.emplace_back(fact["title"].get<std::string>(), fact["value"].get<std::string>());
      lines += fmt::format("  {} {}\n", factsRead.back().first, factsRead.back().second);
    }
    return {};
  }

  // Once set the flag stays set, so one piece of markup anywhere marks the whole message.
  void note(std::string_view text) { html = html || holdsHtml(text); }
};

}  // namespace

// Drops tags and keeps text, with line breaks for br and for closing p and div tags:
// "<p>a<br/>b</p>" gives "a", "b", each ended by a newline. Entities are decoded only in the text
// between tags, so an escaped "&lt;b&gt;" is shown and not taken for a tag.
std::string htmlToLines(std::string_view html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      // find gives npos when no tag follows; min turns that into the end of the text.
      const std::size_t next = std::min(html.find('<', i), html.size());
      out += decodeEntities(html.substr(i, next - i));
      i = next;
      continue;
    }
    const std::size_t close = html.find('>', i);
    // A "<" that is never closed is no tag, so the rest is kept as text.
    if (close == std::string_view::npos) {
      out += decodeEntities(html.substr(i));
      break;
    }
    const std::string_view tag = html.substr(i, close - i + 1);
    if (startsWithIgnoringCase(tag, "<br") || startsWithIgnoringCase(tag, "</p") ||
        startsWithIgnoringCase(tag, "</div")) {
      out += '\n';
    }
    i = close + 1;
  }
  return out;
}

std::expected<std::string, std::string> readConnectorMessage(const Json& message) {
  if (!message.is_object()) return std::unexpected("Bad payload: the message must be a JSON object");
  const Json* text = member(message, "text");
  if (!isText(text) || text->get_ref<const std::string&>().empty()) {
    return std::unexpected("Summary or Text is required.");
  }
  const Json* title = member(message, "title");
  // A null title counts as none; any other value that is not text is refused.
  if (title != nullptr && !title->is_string() && !title->is_null()) {
    return std::unexpected("Bad payload: \"title\" must be text");
  }
  std::string shown = isText(title) ? decodeEntities(title->get<std::string>()) + "\n" : "";
  shown += htmlToLines(text->get<std::string>());
  // Ends the text with exactly one added newline if it lacks one, so messages printed in sequence
  // do not run together.
  if (!shown.ends_with('\n')) shown += '\n';
  return shown;
}

std::expected<WorkflowsCard, std::string> readWorkflowsCard(const Json& message) {
  if (!message.is_object()) return std::unexpected("the message must be a JSON object");
  const Json* type = member(message, "type");
  if (!isText(type) || type->get_ref<const std::string&>() != "message") {
    return std::unexpected("\"type\" must be \"message\"");
  }
  const Json* attachments = member(message, "attachments");
  if (attachments == nullptr || !attachments->is_array() || attachments->empty()) {
    return std::unexpected("\"attachments\" must be a non-empty list");
  }
  // One reader serves all attachments, so their lines and facts are joined in order.
  CardReader reader;
  for (std::size_t a = 0; a < attachments->size(); ++a) {
    const Json& attachment = (*attachments)[a];
    const std::string where = fmt::format("attachments[{}]", a);
    if (!attachment.is_object()) return std::unexpected(where + " must be an object");
    const Json* contentType = member(attachment, "contentType");
    if (!isText(contentType) || contentType->get_ref<const std::string&>() != kCardType) {
      return std::unexpected(fmt::format("{}.contentType must be \"{}\"", where, kCardType));
    }
    const Json* contentUrl = member(attachment, "contentUrl");
    // The key must be present and null; leaving it out is refused as well.
    if (contentUrl == nullptr || !contentUrl->is_null())
      return std::unexpected(where + ".contentUrl must be null");
    const Json* content = member(attachment, "content");
    if (content == nullptr || !content->is_object())
      return std::unexpected(where + ".content must be an object");
    const Json* cardType = member(*content, "type");
    if (!isText(cardType) || cardType->get_ref<const std::string&>() != "AdaptiveCard") {
      return std::unexpected(where + ".content.type must be \"AdaptiveCard\"");
    }
    if (!isText(member(*content, "version"))) return std::unexpected(where + ".content.version must be text");
    const Json* body = member(*content, "body");
    if (body == nullptr) return std::unexpected(where + ".content.body is missing");
    if (auto ok = reader.elements(*body, where + ".content.body"); !ok) return std::unexpected(ok.error());
  }
  // Markup is no error, since the card is still valid; the note just makes the mistake visible in
  // the output.
  if (reader.html) reader.lines += "(note: the card holds HTML markup, which Teams shows as it is)\n";
  return WorkflowsCard{std::move(reader.lines), std::move(reader.factsRead)};
}

std::expected<std::string, std::string> readWorkflowsMessage(const Json& message) {
  auto card = readWorkflowsCard(message);
  if (!card) return std::unexpected(card.error());
  return std::move(card->lines);
}

// An empty result means that each expected fact is there and well formed. Titles must match
// exactly, accents included; facts beyond the list are ignored, and when a title occurs twice the
// first one is checked.
std::vector<std::string> reportFactProblems(const std::vector<std::pair<std::string, std::string>>& facts) {
  enum class Form { Counter, Date, Duration };
  static constexpr std::pair<std::string_view, Form> kReportFacts[] = {
      {"Assets au total dans Atera", Form::Counter},
      {"Assets en succès dans Salesforce", Form::Counter},
      {"Assets en erreur dans Salesforce", Form::Counter},
      {"Customers au total dans Salesforce", Form::Counter},
      {"Customers en succès dans Atera", Form::Counter},
      {"Customers en erreur dans Atera", Form::Counter},
      {"Contacts au total dans Salesforce", Form::Counter},
      {"Contacts en succès dans Atera", Form::Counter},
      {"Contacts en erreur dans Atera", Form::Counter},
      {"Date de début", Form::Date},
      {"Date de fin", Form::Date},
      {"Durée", Form::Duration},
  };
  std::vector<std::string> problems;
  for (const auto& [title, form] : kReportFacts) {
    const auto found = std::ranges::find_if(facts, [&](const auto& fact) { return fact.first == title; });
    if (found == facts.end()) {
      problems.push_back(fmt::format("no fact \"{}\"", title));
      // A missing fact has no value to check, and going on lets one call report every problem.
      continue;
    }
    const std::string& value = found->second;
    const bool ok = form == Form::Counter ? isCounter(value)
                    : form == Form::Date  ? isReportDate(value)
                                          : isDuration(value);
    if (!ok) problems.push_back(fmt::format("\"{}\" has the value \"{}\"", title, value));
  }
  return problems;
}

}  // namespace sandbox
