#include "common/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/ascii.hpp"
#include "common/redact.hpp"
#include "common/timestamp.hpp"

namespace common {
namespace {

// One lock for both outputs: a line is formatted first and written with one call under it,
// so lines of concurrent threads follow each other but never mix.
std::mutex& outputMutex() {
  static std::mutex mutex;
  return mutex;
}

void writeRaw(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

bool isTerminal(std::FILE* stream) {
  const int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

// The status line shown on standard error, if any; guarded by outputMutex().
std::string& statusLine() {
  static std::string line;
  return line;
}

void eraseStatus() {
  if (!statusLine().empty()) writeRaw(stderr, "\r\x1b[K");
}

void drawStatus() {
  if (!statusLine().empty()) writeRaw(stderr, "\r\x1b[K" + statusLine());
}

// A line with the status line, if any, taken away while it is written.
void writeWhole(std::FILE* stream, const std::string& line) {
  eraseStatus();
  writeRaw(stream, line);
  drawStatus();
}

struct LogState {
  std::atomic<int> level{static_cast<int>(log::Level::Info)};
  std::FILE* stream = stdout;  // guarded by outputMutex()
  bool colour = isTerminal(stdout);
  std::atomic<bool> json{false};
};

LogState& logState() {
  static LogState state;
  return state;
}

std::FILE*& diagStream() {
  static std::FILE* stream = stderr;
  return stream;
}

struct LevelStyle {
  const char* tag;
  const char* colourCode;
};

LevelStyle styleOf(log::Level l) {
  switch (l) {
    case log::Level::Fatal:
      return {"[FTAL]", "41"};
    case log::Level::Error:
      return {"[ERRO]", "31"};
    case log::Level::Warn:
      return {"[WARN]", "35"};
    case log::Level::Info:
      return {"[INFO]", "36"};
    case log::Level::Debug:
      return {"[DBUG]", "33"};
    case log::Level::Disable:
      break;
  }
  return {"", ""};
}

std::string formatLogLine(log::Level l, std::string_view message, bool colour) {
  const LevelStyle style = styleOf(l);
  std::string line;
  if (colour) {
    line = fmt::format("\x1b[{}m{}\x1b[0m", style.colourCode, style.tag);
  } else {
    line = style.tag;
  }
  fmt::format_to(std::back_inserter(line), " {} {}\n", Timestamp::now().logDateTime(), message);
  return line;
}

std::string_view levelName(log::Level l) {
  switch (l) {
    case log::Level::Fatal:
      return "fatal";
    case log::Level::Error:
      return "error";
    case log::Level::Warn:
      return "warn";
    case log::Level::Info:
      return "info";
    case log::Level::Debug:
    case log::Level::Disable:
      break;
  }
  return "debug";
}

// The record the lines of this thread are about, innermost first.
thread_local const log::RecordScope* currentRecord = nullptr;

// One JSON object and a line feed; text that is not UTF-8 is replaced rather than lost.
std::string jsonLine(std::string_view level, std::string_view logger, std::string_view message) {
  nlohmann::ordered_json line;
  line["@timestamp"] = Timestamp::now().formatRFC3339Millis();
  line["log.level"] = level;
  if (!logger.empty()) line["log.logger"] = logger;
  line["message"] = message;
  if (const log::RecordScope* record = currentRecord) {
    line["larkbridge.kind"] = record->kind();
    line["larkbridge.salesforce_id"] = record->salesforceID();
    if (record->ateraID() > 0) line["larkbridge.atera_id"] = record->ateraID();
  }
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Every line is redacted as it is written, whatever its caller already took out: the last
// guard before a secret would reach the console (and before it is encoded).
void emit(log::Level l, std::string_view message) {
  const std::string shown = redact(message);
  LogState& state = logState();
  const std::string line =
      state.json.load() ? jsonLine(levelName(l), "", shown) : formatLogLine(l, shown, state.colour);
  std::lock_guard<std::mutex> lock(outputMutex());
  writeWhole(state.stream, line);
}

}  // namespace

namespace log {

namespace detail {

std::string escapeControls(std::string_view text) {
  const auto control = [](char c) { return isControlButTab(static_cast<unsigned char>(c)); };
  if (std::none_of(text.begin(), text.end(), control)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!isControlButTab(c)) {
      out.push_back(ch);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    }
  }
  return out;
}

}  // namespace detail

Level parseLevel(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "fatal") return Level::Fatal;
  if (lower == "error") return Level::Error;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  // "disable", "disabled" and every unknown name silence the log.
  return Level::Disable;
}

void setLevel(Level l) { logState().level.store(static_cast<int>(l)); }

Level level() { return static_cast<Level>(logState().level.load()); }

void setOutput(std::FILE* stream) {
  LogState& state = logState();
  std::lock_guard<std::mutex> lock(outputMutex());
  state.stream = stream;
  state.colour = isTerminal(stream);
}

void setColour(bool colour) {
  std::lock_guard<std::mutex> lock(outputMutex());
  logState().colour = colour;
}

void setStatusLine(std::string text) {
  std::lock_guard<std::mutex> lock(outputMutex());
  eraseStatus();
  statusLine() = std::move(text);
  drawStatus();
}

void setFormat(Format format) { logState().json.store(format == Format::Json); }

Format format() { return logState().json.load() ? Format::Json : Format::Text; }

std::optional<Format> parseFormat(std::string_view name) {
  if (name.empty() || name == "text") return Format::Text;
  if (name == "json") return Format::Json;
  return std::nullopt;
}

RecordScope::RecordScope(std::string_view kind, std::string_view salesforceID, std::int64_t ateraID)
    : outer_(currentRecord), kind_(kind), salesforceID_(salesforceID), ateraID_(ateraID) {
  currentRecord = this;
}

RecordScope::~RecordScope() { currentRecord = outer_; }

void write(Level l, std::string_view message) {
  if (!enabled(l)) return;
  emit(l, message);
}

namespace {
FatalHook& fatalHook() {
  static FatalHook hook;
  return hook;
}
}  // namespace

FatalHook setFatalHook(FatalHook hook) { return std::exchange(fatalHook(), std::move(hook)); }

void fatalMessage(std::string_view message) {
  if (level() != Level::Disable) emit(Level::Fatal, message);
  if (FatalHook hook = std::exchange(fatalHook(), nullptr)) {
    try {
      hook(message);
    } catch (...) {  // the process ends with its fatal status whatever the hook did
    }
  }
  std::exit(1);
}

}  // namespace log

namespace diag {

void setOutput(std::FILE* stream) {
  std::lock_guard<std::mutex> lock(outputMutex());
  diagStream() = stream;
}

void writeLine(std::string_view operandsJoined) {
  std::string line;
  if (logState().json.load()) {
    // The client's name is the line's logger; its first operand says it in the text form.
    constexpr std::string_view kLogger = "quartzline";
    std::string shown = redact(operandsJoined);
    std::string_view message = shown;
    const std::string tag = fmt::format("[{}] ", kLogger);
    if (message.starts_with(tag)) message.remove_prefix(tag.size());
    line = jsonLine("info", kLogger, message);
  } else {
    line = fmt::format("{} {}\n", Timestamp::now().diagnosticDateTime(), redact(operandsJoined));
  }
  std::lock_guard<std::mutex> lock(outputMutex());
  writeWhole(diagStream(), line);
}

}  // namespace diag
}  // namespace common
