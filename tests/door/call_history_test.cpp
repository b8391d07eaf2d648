// The verification history's line format: written and read back, texts in
// code page 437 kept as \u escapes, and lines that are not history lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "door/call_history.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;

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

TEST(HistoryLine, LocalTimeCarriesItsOffset) {
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(iso_local_time(1'000'000'000), "2001-09-08T20:46:40-05:00");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(iso_local_time(1'000'000'000), "2001-09-09T01:46:40+00:00");
}

}  // namespace
}  // namespace dialvet
