// The levelled log on standard output and the plain diagnostic lines on standard error.
//
// Log line: "[INFO] 2023/05/22 09:39 message\n" (local date and time to the minute).
// When standard output is a terminal the tag is wrapped in an ANSI colour sequence.
// Diagnostic line: "2023/05/22 09:39:12 op1 op2 ...\n" (local date and time to the second).
// Every line is written whole, even when several threads log at once, and without the run's
// secrets (common/redact.hpp).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/error.hpp"

namespace common::log {

enum class Level { Disable = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5 };

// Level names without regard to case: disable/disabled, fatal, error, warn/warning, info,
// debug. An unknown name gives Disable.
Level parseLevel(std::string_view name);

void setLevel(Level level);
Level level();
inline bool enabled(Level l) {
  return l != Level::Disable && static_cast<int>(l) <= static_cast<int>(level());
}

// Where the log goes (standard output by default) and whether tags are coloured
// (by default: when that stream is a terminal). For tests.
void setOutput(std::FILE* stream);
void setColour(bool colour);

// A status line kept at the bottom of standard error (a terminal's, as the caller makes
// sure): erased before any log or diagnostic line is written and drawn again after it, so
// that the lines and the status never mix. An empty text erases it for good.
void setStatusLine(std::string text);

// How lines are written: "[INFO] 2023/05/22 09:39 message" (text, the default), or one JSON
// object a line for a log store (json), with "@timestamp" (RFC 3339 to the millisecond, with
// the zone's offset), "log.level", "message" and, for a line about a record, "larkbridge.kind",
// "larkbridge.salesforce_id" and "larkbridge.atera_id"; never coloured. The diagnostic lines
// follow the same format, with "log.logger" naming the Salesforce client.
enum class Format { Text, Json };
void setFormat(Format format);
Format format();
// "text" or empty: Text; "json": Json; anything else: nothing.
std::optional<Format> parseFormat(std::string_view name);

// While it lives, the lines this thread writes are about this record (innermost scope wins):
// the JSON format names it. `ateraID` 0: the record has no Atera number (yet).
class RecordScope {
 public:
  RecordScope(std::string_view kind, std::string_view salesforceID, std::int64_t ateraID = 0);
  ~RecordScope();
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

  const std::string& kind() const { return kind_; }
  const std::string& salesforceID() const { return salesforceID_; }
  std::int64_t ateraID() const { return ateraID_; }

 private:
  const RecordScope* outer_;
  std::string kind_;
  std::string salesforceID_;
  std::int64_t ateraID_;
};

// Writes one log line when the level is enabled.
void write(Level l, std::string_view message);

namespace detail {

// Text for a text line: each control character (C0 but tab, and DEL) written as an escape
// ("\n", "\r", "\x1b"), so that a service's data can neither forge a line nor recolour the
// terminal.
std::string escapeControls(std::string_view text);

// Text from outside as a line quotes it (see Quoted's formatter below).
struct Quoted {
  std::string_view text;
};

// An operand of a line: text (and an error's text) quoted, the rest as it is. Quoted refers to
// the operand, which lives as long as the line is being made.
template <class T>
decltype(auto) shown(const T& operand) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return Quoted{std::string_view(operand)};
  } else if constexpr (std::is_same_v<T, Error>) {
    return Quoted{operand.message()};
  } else {
    return (operand);
  }
}

// The message of a line: its quoted operands escaped in the text form, where the format's own
// line breaks (the program's multi-line messages) stay; JSON lines are safe by their encoding.
// The format was checked against the operands' own types where the call was written.
template <class... Args>
std::string message(fmt::format_string<Args...> f, Args&&... args) {
  return fmt::format(fmt::runtime(static_cast<fmt::string_view>(f)), shown(args)...);
}

}  // namespace detail

template <class... Args>
void debug(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Debug)) write(Level::Debug, detail::message(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) write(Level::Info, detail::message(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) write(Level::Warn, detail::message(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error)) write(Level::Error, detail::message(f, std::forward<Args>(args)...));
}
// An error value alone prints its text.
inline void error(const Error& e) { error("{}", e); }

// Logs the fatal line (unless the level is Disable), calls the fatal hook if one is set,
// and ends the process with status 1.
[[noreturn]] void fatalMessage(std::string_view message);

// Called with the fatal message after its line and before the process ends, so that the
// run frame can leave its account of the run; the logger knows nothing of what it does.
// At most once per process: the hook is cleared before it runs, so a fatal message inside
// it ends the process at once. Set and cleared on the main thread. Returns the previous hook.
using FatalHook = std::function<void(std::string_view message)>;
FatalHook setFatalHook(FatalHook hook);
template <class... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> f, Args&&... args) {
  fatalMessage(detail::message(f, std::forward<Args>(args)...));
}

}  // namespace common::log

namespace common::diag {

// Where diagnostic lines go (standard error by default). For tests.
void setOutput(std::FILE* stream);
void writeLine(std::string_view operandsJoined);

// Writes "date time op1 op2 ...": text as it is, integers in decimal, errors by their text.
template <class... Operands>
void line(const Operands&... operands) {
  std::string joined;
  bool first = true;
  auto add = [&](const auto& operand) {
    if (!first) joined.push_back(' ');
    first = false;
    fmt::format_to(std::back_inserter(joined), "{}", log::detail::shown(operand));
  };
  (add(operands), ...);
  writeLine(joined);
}

}  // namespace common::diag

// A quoted operand: escaped in a text line, as it is in a JSON line.
template <>
struct fmt::formatter<common::log::detail::Quoted> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const common::log::detail::Quoted& quoted, Context& ctx) const {
    if (common::log::format() != common::log::Format::Text) {
      return fmt::formatter<std::string_view>::format(quoted.text, ctx);
    }
    return fmt::formatter<std::string_view>::format(common::log::detail::escapeControls(quoted.text), ctx);
  }
};
