/*
 * Tests the levelled log and the diagnostic lines by pointing both at one in-memory stream and
 * reading back what arrives. Output, level and colour belong to the process and not to a test, so
 * the fixture sets a known start and puts the defaults back. Log lines pass a level filter and
 * diagnostic lines do not, yet both share the stream, must keep lines whole and must hide
 * registered secrets. The fatal call ends its process and is therefore run in a child.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/redact.hpp"
#include "common/timestamp.hpp"

namespace common {
namespace {

// Captures the log and the diagnostic lines in memory; puts the defaults back afterwards.
class CapturedOutput : public ::testing::Test {
 protected:
  // open_memstream keeps buffer_ and size_ up to date only when the stream is flushed or closed,
  // so reading them back relies on the writers flushing.
  void SetUp() override {
    stream_ = open_memstream(&buffer_, &size_);
    ASSERT_NE(stream_, nullptr);
    log::setOutput(stream_);
    diag::setOutput(stream_);
    log::setLevel(log::Level::Info);
  }
  // The order matters: both writers must let go of the stream before it is closed, and the buffer
  // can be freed only after fclose, which may still write to it. The stream does not free the
  // buffer itself.
  void TearDown() override {
    log::setOutput(stdout);
    diag::setOutput(stderr);
    log::setLevel(log::Level::Info);
    std::fclose(stream_);
    std::free(buffer_);
  }
  // Everything written so far (every line is flushed as it is written).
  std::string written() const { return std::string(buffer_, size_); }
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(CapturedOutput, LogLineIsTagLocalDateMinuteAndMessage) {
  // The minute may turn while the line is written, so a time taken on either side of the call is
  // accepted.
  const std::string before = Timestamp::now().logDateTime();
  log::info("Ended in {}", "2m5.25s");
  const std::string after = Timestamp::now().logDateTime();

  const std::string line = written();
  static const std::regex shape(R"(\[INFO\] (\d{4}/\d{2}/\d{2} \d{2}:\d{2}) Ended in 2m5\.25s\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
  EXPECT_TRUE(match[1] == before || match[1] == after) << match[1] << " not " << before;
}

TEST_F(CapturedOutput, TagsAreColouredOnlyWhenAsked) {
  static const struct {
    log::Level level;
    const char* plain;
    const char* coloured;
  } cases[] = {
      {log::Level::Fatal, "[FTAL] ", "\x1b[41m[FTAL]\x1b[0m "},
      {log::Level::Error, "[ERRO] ", "\x1b[31m[ERRO]\x1b[0m "},
      {log::Level::Warn, "[WARN] ", "\x1b[35m[WARN]\x1b[0m "},
      {log::Level::Info, "[INFO] ", "\x1b[36m[INFO]\x1b[0m "},
      {log::Level::Debug, "[DBUG] ", "\x1b[33m[DBUG]\x1b[0m "},
  };
  log::setLevel(log::Level::Debug);
  // A memory stream is no terminal: plain tags.
  for (const auto& c : cases) log::write(c.level, "plain");
  log::setColour(true);
  for (const auto& c : cases) log::write(c.level, "coloured");

  const std::vector<std::string> lines = linesOf(written());
  ASSERT_EQ(lines.size(), 10u) << written();
  for (std::size_t i = 0; i < 5; ++i) {
    const auto& c = cases[i];
    EXPECT_TRUE(lines[i].starts_with(c.plain)) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(" plain")) << lines[i];
    EXPECT_TRUE(lines[i + 5].starts_with(c.coloured)) << lines[i + 5];
    static const std::regex rest(R"( \d{4}/\d{2}/\d{2} \d{2}:\d{2} coloured)");
    // The coloured prefix ends in a blank, and taking one off its size keeps that blank for the
    // pattern. For the error tag that is 5 + 6 + 4 + 1 = 16 characters, so the rest starts at 15.
    EXPECT_TRUE(std::regex_match(lines[i + 5].substr(std::string(c.coloured).size() - 1), rest))
        << lines[i + 5];
  }
}

TEST_F(CapturedOutput, SettingTheOutputDecidesColourAgain) {
  // If setOutput kept this choice, the line would begin with an escape sequence instead of the
  // tag.
  log::setColour(true);
  log::setOutput(stream());  // a memory stream is no terminal
  log::info("after");
  EXPECT_TRUE(written().starts_with("[INFO] ")) << written();
}

TEST_F(CapturedOutput, LevelFiltersLowerPriorityMessages) {
  static const log::Level kAll[] = {log::Level::Fatal, log::Level::Error, log::Level::Warn, log::Level::Info,
                                    log::Level::Debug};
  static const struct {
    log::Level level;
    const char* wantTags;
  } cases[] = {
      {log::Level::Disable, ""},
      {log::Level::Fatal, "[FTAL]"},
      {log::Level::Error, "[FTAL][ERRO]"},
      {log::Level::Warn, "[FTAL][ERRO][WARN]"},
      {log::Level::Info, "[FTAL][ERRO][WARN][INFO]"},
      {log::Level::Debug, "[FTAL][ERRO][WARN][INFO][DBUG]"},
  };
  // Counts the lines of earlier rounds, because the captured text keeps growing across levels.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    log::setLevel(c.level);
    EXPECT_EQ(log::level(), c.level);
    // Writing at Level::Fatal only logs a line; the exit belongs to log::fatal, which is why that
    // call is absent below.
    for (log::Level l : kAll) log::write(l, "x");
    // Templates test `enabled` before formatting; they must agree with write.
    log::debug("{}", "x");
    log::info("{}", "x");
    log::warn("{}", "x");
    log::error("{}", "x");
    const std::vector<std::string> lines = linesOf(written());
    std::string tags;
    for (std::size_t i = seen; i < lines.size(); ++i) {
      const std::string tag = lines[i].substr(0, 6);
      // Tags are collected once, in order of first appearance, which the loop over kAll sets. A
      // level that only the templates let through would add its tag at the end and break the
      // match.
      if (tags.find(tag) == std::string::npos) tags += tag;
    }
    EXPECT_EQ(tags, c.wantTags) << "level " << static_cast<int>(c.level);
    seen = lines.size();
  }
}

TEST_F(CapturedOutput, ErrorValueAloneLogsItsText) {
  // The braces and the percent sign must come out as they are, so the error's text can't be used
  // as a format string.
  log::error(Error("decoding {} failed: 100%"));
  log::setLevel(log::Level::Warn);
  log::error(Error("second"));
  log::setLevel(log::Level::Fatal);
  log::error(Error("hidden"));

  const std::vector<std::string> lines = linesOf(written());
  ASSERT_EQ(lines.size(), 2u) << written();
  EXPECT_TRUE(lines[0].starts_with("[ERRO] ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" decoding {} failed: 100%")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" second")) << lines[1];
}

TEST(ParseLevel, NamesWithoutRegardToCaseAndUnknownDisables) {
  // Names are matched whole: blanks are not trimmed, and neither "err" nor a number is taken for a
  // level.
  static const struct {
    const char* name;
    log::Level want;
  } cases[] = {
      {"debug", log::Level::Debug},   {"DEBUG", log::Level::Debug},     {"Info", log::Level::Info},
      {"info", log::Level::Info},     {"warn", log::Level::Warn},       {"WARNING", log::Level::Warn},
      {"Warning", log::Level::Warn},  {"error", log::Level::Error},     {"ERROR", log::Level::Error},
      {"fatal", log::Level::Fatal},   {"disable", log::Level::Disable}, {"Disabled", log::Level::Disable},
      {"", log::Level::Disable},      {"verbose", log::Level::Disable}, {" info", log::Level::Disable},
      {"info ", log::Level::Disable}, {"err", log::Level::Disable},     {"4", log::Level::Disable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::parseLevel(c.name), c.want) << '"' << c.name << '"';
  }
}

TEST(LogFatal, PrintsAndExitsWithStatusOne) {
  static const struct {
    log::Level level;
    const char* expectedOutput;
  } cases[] = {
      {log::Level::Debug, R"(^\[FTAL\] [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2} missing ATERA_TOKEN 7
$)"},
      {log::Level::Error, R"(^\[FTAL\] [0-9/: ]+ missing ATERA_TOKEN 7
$)"},
      {log::Level::Fatal, R"(^\[FTAL\] [0-9/: ]+ missing ATERA_TOKEN 7
$)"},
      {log::Level::Disable, "^$"},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so its output and level settings don't reach this
    // one. The pattern is matched against the child's stderr, hence the setOutput call. With
    // Disable nothing is printed, but the exit status is still 1.
    EXPECT_EXIT(
        {
          log::setOutput(stderr);
          log::setLevel(c.level);
          log::fatal("missing {} {}", "ATERA_TOKEN", 7);
        },
        ::testing::ExitedWithCode(1), c.expectedOutput)
        << "level " << static_cast<int>(c.level);
  }
}

TEST_F(CapturedOutput, ConcurrentLinesNeverMix) {
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 200;
  const std::string padding(300, 'x');
  {
    // The jthreads join when this block ends, so all lines are in before they are read. padding
    // lives outside the block and can be captured by reference, while t changes with the loop and
    // must be copied.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &padding] {
        for (int i = 0; i < kLinesEach; ++i) {
          // Taking turns between the two writers shows that they don't break into each other's
          // lines either.
          if (i % 2 == 0) {
            log::info("thread {} line {} {}", t, i, padding);
          } else {
            diag::line("[quartzline]", "thread", t, "line", i, padding);
          }
        }
      });
    }
  }
  // The thread number is a single digit here, so kThreads can't go above 10 without changing both
  // patterns.
  static const std::regex logLine(R"(\[INFO\] [0-9/]{10} [0-9:]{5} thread \d line \d+ x{300})");
  static const std::regex diagLine(R"([0-9/]{10} [0-9:]{8} \[quartzline\] thread \d line \d+ x{300})");
  const std::vector<std::string> lines = linesOf(written());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, logLine) || std::regex_match(line, diagLine)) << line;
  }
}

// Whatever a caller forgot to take out, no line shows a secret the run knows.
TEST_F(CapturedOutput, NeitherLogNorDiagnosticLineShowsARegisteredSecret) {
  addSecret("sess-0123456789");
  log::error("answer: {}", "bad session sess-0123456789");
  diag::line("[quartzline]", "Failed resp.body: ", "sess-0123456789");
  // The registered secret would otherwise outlive this test and alter matching text in later ones.
  forgetSecrets();

  const std::vector<std::string> lines = linesOf(written());
  ASSERT_EQ(lines.size(), 2U) << written();
  EXPECT_TRUE(lines[0].ends_with(" answer: bad session [redacted]")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" [quartzline] Failed resp.body:  [redacted]")) << lines[1];
}

TEST_F(CapturedOutput, DiagnosticLineIsDateSecondsAndOperands) {
  // A plain function pointer suits the cases because their lambdas capture nothing; it lets calls
  // with different operand types share one table.
  static const struct {
    void (*write)();
    const char* wantOperands;
  } cases[] = {
      {[] { diag::line("[quartzline]", "request failed,", 401); }, "[quartzline] request failed, 401"},
      {[] { diag::line("[quartzline]", "Failed resp.body: ", std::string()); },
       "[quartzline] Failed resp.body:  "},
      {[] {
         diag::line("[quartzline]", "error occurred submitting request,",
                    Error("connecting to 'https://login.example.com': refused"));
       },
       "[quartzline] error occurred submitting request, connecting to "
       "'https://login.example.com': refused"},
      {[] { diag::line("[quartzline]", std::int64_t{-9000000000}); }, "[quartzline] -9000000000"},
  };
  std::size_t seen = 0;
  for (const auto& c : cases) {
    const std::string before = Timestamp::now().diagnosticDateTime();
    c.write();
    const std::string after = Timestamp::now().diagnosticDateTime();
    const std::string all = written();
    const std::string line = all.substr(seen);
    seen = all.size();
    ASSERT_TRUE(line.ends_with(std::string(" ") + c.wantOperands + "\n")) << line;
    // Takes off the operands, the blank before them and the newline. For "[quartzline]
    // -9000000000", which has 24 characters, the line has 45, and 45 - 24 - 2 leaves the 19 of the
    // date and time.
    const std::string date = line.substr(0, line.size() - std::string(c.wantOperands).size() - 2);
    EXPECT_TRUE(date == before || date == after) << date;
    EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})"))) << date;
  }
  // Diagnostic lines never go through the levelled log's filter.
  log::setLevel(log::Level::Disable);
  diag::line("[quartzline]", "still written");
  EXPECT_TRUE(written().ends_with(" [quartzline] still written\n")) << written();
}

}  // namespace
}  // namespace common
