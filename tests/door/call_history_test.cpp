// The verification history's line format: written and read back, texts in
// code page 437 kept as \u escapes, and lines that are not history lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "door/call_history.h"
#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;

// Entry shared by the tests: the caller's quotes and backslash exercise escaping, and there are
// two dials; the file test changes node, caller and seconds per line.
history_entry sample() {
  history_entry e;
  e.time = "2026-12-13T09:05:00+01:00";
  e.node = 3;
  e.caller = "JOHN \"Q\" PUBLIC\\";
  e.home_before = "(000)000-0001";
  e.business_before = "";
  e.home = "(714)555-1212";
  e.business = "(714)555-3434";
  e.number = "(714)555-1212";
  e.number_class = "local";
  e.screening = "passed";
  e.dials = {{"2026-12-13T09:06:10+01:00", "busy", 41}, {"2026-12-13T09:07:00+01:00", "connect", 9}};
  e.password_tries = 2;
  e.outcome = "verified";
  e.seconds = 175;
  return e;
}

TEST(HistoryLine, IsOneJsonObjectOnOneLineWithTheFieldsInOrder) {
  const std::string line = history_line(sample());
  // Exact text: fields in fixed order, number_class written under the key "class", and a closing
  // newline.
  EXPECT_EQ(line,
            "{\"time\":\"2026-12-13T09:05:00+01:00\",\"node\":3,"
            "\"caller\":\"JOHN \\\"Q\\\" PUBLIC\\\\\",\"home_before\":\"(000)000-0001\","
            "\"business_before\":\"\",\"home\":\"(714)555-1212\",\"business\":\"(714)555-3434\","
            "\"number\":\"(714)555-1212\",\"class\":\"local\",\"screening\":\"passed\","
            "\"dials\":[{\"time\":\"2026-12-13T09:06:10+01:00\",\"result\":\"busy\",\"seconds\":41},"
            "{\"time\":\"2026-12-13T09:07:00+01:00\",\"result\":\"connect\",\"seconds\":9}],"
            "\"password_tries\":2,\"outcome\":\"verified\",\"seconds\":175}\n");
  std::string error;
  const auto back = parse_history_line(line, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(*back, sample());
}

TEST(HistoryLine, CodePage437TextsAreEscapedAndReadBackAsUtf8) {
  history_entry e = sample();
  e.caller = "J\x81RGEN \x01";  // u-umlaut in code page 437, a control character
  const std::string line = history_line(e);
  EXPECT_THAT(line, HasSubstr("\"caller\":\"J\\u00FCRGEN \\u0001\""));
  for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  std::string error;
  const auto back = parse_history_line(line, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->caller, "J\xC3\xBCRGEN \x01");
}

TEST(HistoryLine, LinesThatAreNotHistoryLinesAreRefusedWithAReason) {
  const std::string good = history_line(sample());
  const std::string cases[] = {
      "",
      "not json",
      "[1,2]",
      good.substr(0, good.size() / 2),
      "{\"time\":\"x\"}",
      // A field of the wrong kind.
      std::string(good).replace(good.find("\"node\":3"), 8, "\"node\":\"3\""),
      // A date that cannot be grouped by.
      std::string(good).replace(good.find("2026-12-13T09:05"), 16, "13.12.2026 09:05"),
      // Nesting beyond any history line.
      "{\"a\":[[[[[[[[[[[[1]]]]]]]]]]]]}",
      "{\"time\":\"\\u12G4\"}",
  };
  for (const std::string& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_history_line(c, error)) << c;
    EXPECT_FALSE(error.empty()) << c;
  }
}

// 1,000,000,000 seconds after the epoch is 2001-09-09 01:46:40 UTC; under EST5 that is five hours
// earlier, 20:46:40 on the 8th with -05:00. tzset makes the change of TZ take effect, and TZ stays
// UTC0 for the rest of the process.
TEST(HistoryLine, LocalTimeCarriesItsOffset) {
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(iso_local_time(1'000'000'000), "2001-09-08T20:46:40-05:00");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(iso_local_time(1'000'000'000), "2001-09-09T01:46:40+00:00");
}


// Several nodes append at the same moment: every line arrives whole, none is
// lost or cut into another.
TEST(HistoryFile, LinesAppendedByManyProcessesAtOnceNeverInterleave) {
  // Four forked processes each append 300 lines with a 200-character caller; every line must then
  // parse whole, 1200 lines in all.
  dialvet::testing::temp_dir d;
  const std::string path = d.file("DIALVET.HIS");
  constexpr int kNodes = 4;
  constexpr int kLines = 300;
  std::vector<pid_t> kids;
  for (int n = 0; n < kNodes; ++n) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves with _exit, never returning into the test framework; status 1 marks a
    // failed append.
    if (pid == 0) {
      history_entry e = sample();
      e.node = n + 1;
      // Each node writes its own letter, so a line whose caller does not match its node has been
      // mixed with another.
      e.caller = std::string(200, static_cast<char>('A' + n));  // long lines
      for (int i = 0; i < kLines; ++i) {
        e.seconds = i;
        if (!append_history_line(path, history_line(e))) ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string all = d.read("DIALVET.HIS");
  std::array<int, kNodes> per_node{};
  std::size_t pos = 0, lines = 0;
  while (pos < all.size()) {
    const std::size_t end = all.find('\n', pos);
    // A missing final newline would mean the last line was cut.
    ASSERT_NE(end, std::string::npos);
    std::string error;
    const auto e = parse_history_line(all.substr(pos, end - pos), error);
    ASSERT_TRUE(e) << "line " << lines + 1 << ": " << error;
    EXPECT_EQ(e->caller, std::string(200, static_cast<char>('A' + e->node - 1)));
    // Counts up from 0 per node, so each node's lines must appear in the order written.
    EXPECT_EQ(e->seconds, per_node[static_cast<std::size_t>(e->node - 1)]++);  // in order per node
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kNodes * kLines));
}

}  // namespace
}  // namespace dialvet
