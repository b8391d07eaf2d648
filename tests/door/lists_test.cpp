// The screening lists NOCALL.DAT, LOCAL.DAT and ZONE.DAT: entry kinds, match
// rules, creation of missing lists and file errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/phone_lists.h"
#include "runtime/door_context.h"
#include "tests/support/door_harness.h"
#include "tests/support/door_steps.h"

namespace dialvet {
namespace {

using testing::door_harness;
using testing::run_steps;
using testing::steps_returned;

struct match_case {
  list_kind kind;
  const char* entry;
  const char* number;
  bool matches;
};

class ListEntryRule : public ::testing::TestWithParam<match_case> {};

TEST_P(ListEntryRule, MatchesByCharacterPosition) {
  const match_case& c = GetParam();
  EXPECT_EQ(list_entry_matches(c.kind, c.entry, c.number), c.matches)
      << "entry " << c.entry << " number " << c.number;
}

constexpr list_kind N = list_kind::nocall;
constexpr list_kind L = list_kind::local;
constexpr list_kind Z = list_kind::zone;

INSTANTIATE_TEST_SUITE_P(
    Table, ListEntryRule,
    ::testing::Values(
        // Short entries: an area code, in every list; character 0 is not compared.
        match_case{L, "(714)", "(714)555-1212", true}, match_case{L, "(714)", "(213)555-1212", false},
        match_case{N, "(714)", "(714)555-1212", true}, match_case{Z, "x714", "(714)999-0000", true},
        match_case{L, "9999", "(999)123-4567", true}, match_case{L, "9999", "(714)555-1212", false},
        // Without its parenthesis the area code is shifted and never matches.
        match_case{L, "714", "(714)555-1212", false}, match_case{L, "7145", "(714)555-1212", false},
        match_case{N, "714", "(714)555-1212", false},
        // Long entries in LOCAL and ZONE: the (AAA)EEE prefix exactly.
        match_case{L, "(714)555", "(714)555-1212", true}, match_case{L, "(714)555", "(714)556-1212", false},
        match_case{Z, "(714)555", "(714)555-9999", true},
        match_case{L, "(714)555-1212", "(714)555-1212", false},  // a full number: no effect
        match_case{L, "(714)55", "(714)555-1212", false},
        // NOCALL: (000)EEE is an exchange in every area; the rest is ignored.
        match_case{N, "(000)976", "(212)976-1234", true}, match_case{N, "(000)976", "(714)976-0000", true},
        match_case{N, "(000)976", "(714)977-0000", false}, match_case{N, "(000)976-xx", "(310)976-5555", true},
        // NOCALL: a full number matches only itself; (AAA)EEE matches nothing.
        match_case{N, "(714)555-1212", "(714)555-1212", true},
        match_case{N, "(714)555-1212", "(714)555-1213", false},
        match_case{N, "(714)555", "(714)555-1212", false},
        // A number that is not in the (AAA)EEE-NNNN form is still cut by position.
        match_case{L, "(551", "5551212", true}, match_case{N, "(000)212", "5551212", false}));

// "X" stands for any one digit in every entry form of every list.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, ListEntryRule,
    ::testing::Values(
        // Area codes: (9XX) is a range, in all three lists.
        match_case{L, "(9XX)", "(907)555-1212", true}, match_case{Z, "(9XX)", "(907)555-1212", true},
        match_case{N, "(9XX)", "(907)555-1212", true}, match_case{L, "(9XX)", "(807)555-1212", false},
        match_case{L, "(7x4)", "(714)555-1212", true},
        // Exchanges in LOCAL and ZONE.
        match_case{L, "(714)5XX", "(714)599-0000", true}, match_case{Z, "(714)5XX", "(714)699-0000", false},
        match_case{L, "(XXX)555", "(213)555-0000", true},
        // Exchanges in every area code, and blocks of numbers, in NOCALL.
        match_case{N, "(000)9X6", "(212)976-1234", true}, match_case{N, "(000)9X6", "(212)977-1234", false},
        match_case{N, "(714)555-12XX", "(714)555-1299", true},
        match_case{N, "(714)555-12XX", "(714)555-1300", false},
        match_case{N, "(XXX)XXX-XXXX", "(714)555-1300", true},
        // X is a digit: never a blank, a fixed character or the end of a short number.
        match_case{N, "(714)555-12XX", "(714)555-12 4", false},
        match_case{L, "(71X)", "(71", false}, match_case{L, "(XXX)55X", "(714)55-", false}));

// Runs one list test in a remote call and returns its result.
template <typename F>
int run_list(door_harness& h, F test) {
  int result = -1;
  const int code = run_steps(h, [&](door_context& ctx) {
    ctx.verify.dial_number.assign("(714)555-1212");
    result = test(ctx);
  });
  EXPECT_EQ(code, steps_returned);
  return result;
}

TEST(ScreeningLists, MissingListsAreCreatedWith9999AndDoNotMatch) {
  door_harness h;
  int nocall = -1, local = -1, zone = -1;
  const int code = run_steps(h, [&](door_context& ctx) {
    ctx.verify.dial_number.assign("(714)555-1212");
    nocall = on_nocall_list(ctx);
    local = on_local_list(ctx);
    zone = on_zone_list(ctx);
  });
  EXPECT_EQ(code, steps_returned);
  EXPECT_EQ(nocall, 0);
  EXPECT_EQ(local, 0);  // not local: a long-distance call
  EXPECT_EQ(zone, 0);
  for (const char* name : {"NOCALL.DAT", "LOCAL.DAT", "ZONE.DAT"}) {
    EXPECT_EQ(h.bbs.read(name), "9999\r\n") << name;  // DOS text
  }
  EXPECT_TRUE(h.logged_codes().empty());
}

TEST(ScreeningLists, ANewListMatchesAreaCode999AtTheNextTest) {
  door_harness h;
  int first = -1, second = -1;
  (void)run_steps(h, [&](door_context& ctx) {
    ctx.verify.dial_number.assign("(999)555-1212");
    first = on_local_list(ctx);   // creates the list: no match yet
    second = on_local_list(ctx);  // reads "9999"
  });
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

TEST(ScreeningLists, EntriesOnOneLineOrManyLinesReadTheSame) {
  for (const char* text : {"(213) (818)\t(714)555\r\n", "(213)\r\n(818)\r\n\r\n  (714)555\r\n",
                           "(213)\n(818)\n(714)555", "(213)\r(818)\r(714)555\x1A(714)"}) {
    door_harness h;
    h.bbs.write("LOCAL.DAT", text);
    EXPECT_EQ(run_list(h, on_local_list), 1) << text;
  }
}

TEST(ScreeningLists, TextAfterCtrlZIsNotRead) {
  door_harness h;
  h.bbs.write("ZONE.DAT", "(213)\r\n\x1A(714)\r\n");
  EXPECT_EQ(run_list(h, on_zone_list), 0);
}

TEST(ScreeningLists, ListNameIsFoundWithoutRegardToCase) {
  door_harness h;
  h.bbs.write("nocall.dat", "(000)555\r\n");
  EXPECT_EQ(run_list(h, on_nocall_list), 1);
  EXPECT_FALSE(h.bbs.exists("NOCALL.DAT"));  // not created beside it
}

TEST(ScreeningLists, OverlongAndShortEntriesAreSkipped) {
  door_harness h;
  // A 40-character entry that would match as a NOCALL full number if cut,
  // and short words, are passed over; the valid entry after them counts.
  h.bbs.write("NOCALL.DAT", std::string("(714)555-1212") + std::string(27, 'x') +
                                " 71 (7 (000)555\r\n");
  EXPECT_EQ(run_list(h, on_nocall_list), 1);
  door_harness h2;
  h2.bbs.write("NOCALL.DAT", std::string("(714)555-1212") + std::string(27, 'x') + "\r\n");
  EXPECT_EQ(run_list(h2, on_nocall_list), 0);
}

struct create_failure {
  int (*test)(door_context&);
  const char* name;
  const char* log_text;
  int result;
};

TEST(ScreeningLists, MissingListThatCannotBeCreatedGivesFixedResultAndLogs202) {
  for (const create_failure& c :
       {create_failure{on_nocall_list, "NOCALL.DAT", "check_nocall", 1},
        create_failure{on_local_list, "LOCAL.DAT", "check_ld", 1},
        create_failure{on_zone_list, "ZONE.DAT", "check_zone", 0}}) {
    door_harness h;
    // A link into a directory that does not exist: absent, and not creatable.
    std::filesystem::create_symlink(h.bbs.file("nowhere/list"), h.bbs.file(c.name));
    EXPECT_EQ(run_list(h, c.test), c.result) << c.name;
    const auto records = h.log_records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(h.logged_codes()[0], 202);
    EXPECT_EQ(records[0].substr(17, 2), "ER");
    EXPECT_EQ(std::string(records[0].c_str() + 39), c.log_text);
  }
}

TEST(ScreeningLists, ExistingListThatCannotBeReadGivesFixedResultAndLogs213) {
  for (const create_failure& c :
       {create_failure{on_nocall_list, "NOCALL.DAT", "check_nocall", 0},
        create_failure{on_local_list, "LOCAL.DAT", "check_ld", 1},
        create_failure{on_zone_list, "ZONE.DAT", "check_zone", 0}}) {
    door_harness h;
    // A directory of the list's name exists but is no readable list.
    std::filesystem::create_directory(h.bbs.file(c.name));
    EXPECT_EQ(run_list(h, c.test), c.result) << c.name;
    const auto records = h.log_records();
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(h.logged_codes()[0], 213);
    EXPECT_EQ(records[0].substr(17, 2), "ER");
    EXPECT_EQ(std::string(records[0].c_str() + 39), c.log_text);
  }
}

TEST(ScreeningLists, LinuxErrorsBecomeDosErrorNumbers) {
  EXPECT_EQ(dos_error_number(ENOENT), 2);
  EXPECT_EQ(dos_error_number(ENOTDIR), 2);
  EXPECT_EQ(dos_error_number(ENOMEM), 12);
  EXPECT_EQ(dos_error_number(EACCES), 13);
  EXPECT_EQ(dos_error_number(EROFS), 13);
  EXPECT_EQ(dos_error_number(EMFILE), 24);
  EXPECT_EQ(dos_error_number(ENFILE), 24);
}

}  // namespace
}  // namespace dialvet
