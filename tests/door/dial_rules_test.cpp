// The telephone number type, the rules file's reading, its call-back hours
// (weekdays, windows past midnight, the next allowed minute) and the classes
// of numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/dial_rules.h"
#include "door/phone_number.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PhoneNumber, PartsAreTakenByPosition) {
  const phone_number n("(714)555-1212");
  EXPECT_EQ(n.area(), "714");
  EXPECT_EQ(n.exchange(), "555");
  EXPECT_EQ(n.line(), "1212");
  EXPECT_EQ(n.prefix(), "(714)555");
  EXPECT_EQ(n.digits(), "7145551212");
  EXPECT_EQ(n.local_digits(), "5551212");
  EXPECT_TRUE(n.well_formed());
  // A short text gives short parts and zero bytes past its end.
  const phone_number s("(71");
  EXPECT_EQ(s.area(), "71");
  EXPECT_EQ(s.exchange(), "");
  EXPECT_EQ(s.at(3), '\0');
  EXPECT_FALSE(s.dialable());
}

TEST(PhoneNumber, FormDialabilityAndEntryFaults) {
  struct row {
    const char* text;
    bool well_formed;
    bool dialable;
    int entry_fault;
  };
  const row rows[] = {
      {"(714)555-1212", true, true, 0},
      {"x714y555z1212", false, true, 0},    // fixed places are not looked at by the dialer
      {"(714)555-121", false, false, 0},    // one short: every position present is fine
      {"(714)5 5-1212", false, false, 7},   // a blank
      {"(714)555-12;2", false, false, 12},  // a modem command character
      {"(999)555-1212", true, true, 2},     // one digit three times as area code
      {"(000)555-1212", true, true, 2},
      {"(714)555-1212 ", false, true, 14},  // one past the form
      {"             ", false, false, 2},
  };
  for (const row& r : rows) {
    const phone_number n(r.text);
    EXPECT_EQ(n.well_formed(), r.well_formed) << r.text;
    EXPECT_EQ(n.dialable(), r.dialable) << r.text;
    EXPECT_EQ(n.first_entry_fault(), r.entry_fault) << r.text;
  }
  EXPECT_TRUE(phone_number("   ").blank());
  EXPECT_TRUE(phone_number("").blank());
  EXPECT_FALSE(phone_number(" 1 ").blank());
}

TEST(NumberPattern, XStandsForAnyDigitOnly) {
  const phone_number n("(714)555-1212");
  EXPECT_TRUE(pattern_matches_at("(7XX)", n, 1, 3));
  EXPECT_TRUE(pattern_matches_at("(xxx)", n, 1, 3));
  EXPECT_FALSE(pattern_matches_at("(8XX)", n, 1, 3));
  EXPECT_TRUE(pattern_matches_text("(714)555-12XX", n.text(), true));
  EXPECT_FALSE(pattern_matches_text("(714)555-13XX", n.text(), true));
  // X is a digit, never a fixed character or a blank.
  EXPECT_FALSE(pattern_matches_text("X714)555", "(714)555", true));
  EXPECT_FALSE(pattern_matches_text("(714)55X", "(714)55 ", true));
}

TEST(NumberClass, ZoneThenLocalThenAreaCode) {
  const phone_number home("(714)555-1212");
  const phone_number away("(213)555-1212");
  EXPECT_EQ(classify(home, false, false, "714"), number_class::local);
  EXPECT_EQ(classify(away, false, false, "714"), number_class::local);
  EXPECT_EQ(classify(home, true, false, "714"), number_class::same_area);
  EXPECT_EQ(classify(away, true, false, "714"), number_class::other_area);
  EXPECT_EQ(classify(away, true, true, "714"), number_class::zone);
  EXPECT_EQ(classify(home, false, true, "714"), number_class::zone);
  EXPECT_EQ(class_name(number_class::same_area), "same-area");
}

TEST(RulesFile, LinesThatCannotBeUsedAreListedWithTheirNumbersAndLeftOut) {
  std::vector<rules_error> errors;
  const dial_rules r = dial_rules::parse(
      "; dialling rules\r\n"
      "OUTSIDE 9,\r\n"
      "OUTSIDE 9,S0=1\r\n"                      // 3: a modem command
      "DIAL local {AAA}{EEE}{NNNN}\r\n"
      "DIAL local {AAA}-{EEE}\r\n"              // 5: '-' is no dial character
      "DIAL nowhere 1{AAA}{EEE}{NNNN}\r\n"      // 6: unknown selector
      "DIAL (71)555 1{AAA}\r\n"                 // 7: not a pattern form
      "HOURS zone MON-FRI 08:00-21:00\r\n"
      "HOURS zone FUN 08:00-21:00\r\n"          // 9: no such day
      "HOURS zone SAT 8:00-21:00\r\n"           // 10: HH:MM
      "HOURS zone SAT 08:00-24:01\r\n"          // 11
      "USERFILE REFUSE\r\n"
      "USERFILE MAYBE\r\n"                      // 13
      "SPEED 9600\r\n"                          // 14
      "\x1A"
      "SPEED 2400\r\n",                         // after Ctrl-Z: not read
      errors);
  std::vector<int> lines;
  for (const auto& e : errors) lines.push_back(e.line);
  EXPECT_THAT(lines, ElementsAre(3, 5, 6, 7, 9, 10, 11, 13, 14));
  EXPECT_TRUE(r.present());
  EXPECT_EQ(r.outside_prefix(), "9,");
  EXPECT_EQ(r.dial().size(), 1u);
  EXPECT_EQ(r.hours().size(), 1u);
  EXPECT_TRUE(r.refuse_user_file_numbers());
}

TEST(RulesFile, NoRulesMeansFixedFormAnyHourAndNoUserFileSearch) {
  const dial_rules none;
  EXPECT_FALSE(none.present());
  EXPECT_FALSE(none.refuse_user_file_numbers());
  const phone_number n("(213)555-1212");
  EXPECT_TRUE(none.allows(n, number_class::other_area, {0, 3 * 60}));
  EXPECT_EQ(none.dial_digits(n, number_class::other_area, false, "714"), "12135551212");
}

TEST(RulesFile, NameIsTheConfigurationsWithExtensionRul) {
  EXPECT_EQ(rules_path_for("DIALVET.CNF"), "DIALVET.RUL");
  EXPECT_EQ(rules_path_for("/bbs/node1/NODE1"), "/bbs/node1/NODE1.RUL");
  EXPECT_EQ(rules_path_for("/bbs/v1.2/NODE1"), "/bbs/v1.2/NODE1.RUL");
}

// Minutes of the week: weekday (0 Sunday) and hh:mm.
local_moment at(int weekday, int hour, int minute) { return {weekday, hour * 60 + minute}; }
constexpr int SUN = 0, MON = 1, FRI = 5, SAT = 6;

struct hours_case {
  const char* rules;
  const char* number;
  number_class cls;
  local_moment when;
  bool allowed;
};

class CallBackHours : public ::testing::TestWithParam<hours_case> {};

TEST_P(CallBackHours, AllowsOnlyInsideTheWindowsOfTheMostSpecificSelector) {
  const hours_case& c = GetParam();
  std::vector<rules_error> errors;
  const dial_rules r = dial_rules::parse(c.rules, errors);
  ASSERT_THAT(errors, IsEmpty());
  EXPECT_EQ(r.allows(phone_number(c.number), c.cls, c.when), c.allowed)
      << c.rules << " at day " << c.when.weekday << " minute " << c.when.minute;
}

constexpr const char* kWeekdays = "HOURS other-area MON-FRI 08:00-21:00";
constexpr const char* kNight = "HOURS ALL FRI 22:00-06:00";
constexpr const char* kLayers =
    "HOURS ALL DAILY 08:00-22:00\n"
    "HOURS other-area MON-FRI 18:00-22:00 SAT,SUN 10:00-22:00\n"
    "HOURS (907) DAILY 12:00-13:00\n";
constexpr number_class OA = number_class::other_area;
constexpr number_class LO = number_class::local;

INSTANTIATE_TEST_SUITE_P(
    Table, CallBackHours,
    ::testing::Values(
        // A window's start is inside, its end outside.
        hours_case{kWeekdays, "(213)555-1212", OA, at(MON, 8, 0), true},
        hours_case{kWeekdays, "(213)555-1212", OA, at(MON, 7, 59), false},
        hours_case{kWeekdays, "(213)555-1212", OA, at(FRI, 20, 59), true},
        hours_case{kWeekdays, "(213)555-1212", OA, at(FRI, 21, 0), false},
        // Weekdays only; other classes have no hours and are called any time.
        hours_case{kWeekdays, "(213)555-1212", OA, at(SAT, 12, 0), false},
        hours_case{kWeekdays, "(213)555-1212", OA, at(SUN, 12, 0), false},
        hours_case{kWeekdays, "(714)555-1212", LO, at(SUN, 3, 0), true},
        // Past midnight: Friday evening and Saturday morning, not Friday
        // morning, not Saturday evening.
        hours_case{kNight, "(213)555-1212", OA, at(FRI, 21, 59), false},
        hours_case{kNight, "(213)555-1212", OA, at(FRI, 22, 0), true},
        hours_case{kNight, "(213)555-1212", OA, at(FRI, 23, 59), true},
        hours_case{kNight, "(213)555-1212", OA, at(SAT, 0, 0), true},
        hours_case{kNight, "(213)555-1212", OA, at(SAT, 5, 59), true},
        hours_case{kNight, "(213)555-1212", OA, at(SAT, 6, 0), false},
        hours_case{kNight, "(213)555-1212", OA, at(FRI, 3, 0), false},
        hours_case{kNight, "(213)555-1212", OA, at(SAT, 23, 0), false},
        // Saturday to Sunday across the week's end.
        hours_case{"HOURS ALL SAT 23:00-01:00", "(213)555-1212", OA, at(SUN, 0, 30), true},
        hours_case{"HOURS ALL SAT 23:00-01:00", "(213)555-1212", OA, at(SUN, 23, 30), false},
        // A window to midnight, and a whole day.
        hours_case{"HOURS ALL MON 20:00-24:00", "(213)555-1212", OA, at(MON, 23, 59), true},
        hours_case{"HOURS ALL MON 20:00-24:00", "(213)555-1212", OA, at(2, 0, 0), false},
        hours_case{"HOURS ALL MON 00:00-00:00", "(213)555-1212", OA, at(MON, 0, 0), true},
        hours_case{"HOURS ALL MON 00:00-00:00", "(213)555-1212", OA, at(MON, 23, 59), true},
        hours_case{"HOURS ALL MON 00:00-00:00", "(213)555-1212", OA, at(SUN, 23, 59), false},
        // A day range that wraps, and a list.
        hours_case{"HOURS ALL FRI-MON 10:00-11:00", "(213)555-1212", OA, at(SUN, 10, 0), true},
        hours_case{"HOURS ALL FRI-MON 10:00-11:00", "(213)555-1212", OA, at(3, 10, 0), false},
        // The most specific selector with hours decides: pattern, class, ALL.
        hours_case{kLayers, "(714)555-1212", LO, at(MON, 9, 0), true},
        hours_case{kLayers, "(213)555-1212", OA, at(MON, 9, 0), false},
        hours_case{kLayers, "(213)555-1212", OA, at(MON, 18, 0), true},
        hours_case{kLayers, "(213)555-1212", OA, at(SAT, 10, 0), true},
        hours_case{kLayers, "(907)555-1212", OA, at(MON, 18, 0), false},
        hours_case{kLayers, "(907)555-1212", OA, at(SUN, 12, 30), true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(CallBackHours, NextAllowedMinuteCrossesMidnightAndTheWeekEnd) {
  std::vector<rules_error> errors;
  const dial_rules r = dial_rules::parse("HOURS ALL MON-FRI 08:00-21:00", errors);
  const phone_number n("(213)555-1212");
  auto next = r.next_allowed(n, OA, at(MON, 21, 0));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->weekday, 2);
  EXPECT_EQ(next->minute, 8 * 60);
  next = r.next_allowed(n, OA, at(FRI, 23, 59));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->weekday, MON);
  EXPECT_EQ(next->minute, 8 * 60);
  next = r.next_allowed(n, OA, at(MON, 7, 0));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->weekday, MON);
  EXPECT_EQ(next->minute, 8 * 60);
  // Past midnight: the morning part of the window is the next start too.
  const dial_rules night = dial_rules::parse("HOURS ALL SAT 23:00-01:00", errors);
  next = night.next_allowed(n, OA, at(SUN, 1, 0));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->weekday, SAT);
  EXPECT_EQ(next->minute, 23 * 60);
}

TEST(CallBackHours, LocalMomentComesFromTheCalendarInTheLocalZone) {
  // 2001-09-09 01:46:40 UTC was a Sunday.
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const local_moment m = local_moment_at(1'000'000'000);
  EXPECT_EQ(m.weekday, SUN);
  EXPECT_EQ(m.minute, 1 * 60 + 46);
  EXPECT_EQ(weekday_name(m.weekday), "Sunday");
}

}  // namespace
}  // namespace dialvet
