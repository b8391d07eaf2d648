// The caller dialogues: the review screen, the phone change, the password
// check and the report that the upgrade cannot be saved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "door/activity_log.h"
#include "door/dialogues.h"
#include "runtime/door_context.h"
#include "tests/support/door_harness.h"
#include "tests/support/door_steps.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::door_harness;
using testing::run_steps;
using testing::steps_returned;

// ANSI colour sequences the dialogues put before labels (cyan) and before values (white); the
// expected strings below are assembled from them.
constexpr std::string_view kCyan = "\x1B[0;1;36m";
constexpr std::string_view kWhite = "\x1B[0;1;37m";

// Runs `steps` after start-up; `sent` is what the caller received from them.
struct dialogue {
  // A fresh harness per dialogue: it supplies the drop file, the caller's scripted answers, the
  // clock and the log that the checks read back.
  door_harness h;
  // Only the bytes sent to the caller while `steps` ran, so start-up output never shows up in the
  // expectations.
  std::string sent;
  // The code run_steps returns: steps_returned when the steps finish normally, otherwise the code
  // the door exited with (0 in the save-failure test).
  int code = 0;

  template <typename F>
  void run(F steps) {
    code = run_steps(h, [&](door_context& ctx) {
      // The caller output length before the steps; `sent` is the slice after it.
      const std::size_t before = h.caller.sent.size();
      // The slice is taken in a destructor so that `sent` is filled even when the steps leave by
      // the door's exit exception, as report_save_failure does.
      struct keep {
        dialogue& d;
        std::size_t b;
        ~keep() { d.sent = d.h.caller.sent.substr(b); }
      } k{*this, before};
      steps(ctx);
    });
  }
};

// Start-up fills the city and both phones from the drop file; only the names are overwritten here,
// and every byte of the screen is compared, each label in cyan and each value in white.
TEST(ShowCallerInfo, FiveLabelledRowsInCyanAndWhite) {
  dialogue d;
  d.run([](door_context& ctx) {
    ctx.call.first_name.assign("JOHN");
    ctx.call.last_name.assign("Q PUBLIC");
    show_caller_info(ctx);
  });
  const std::string c(kCyan), w(kWhite);
  EXPECT_EQ(d.sent, w + " Here is what we know about you so far:\r\n" + c +
                        "\r\n First name       : " + w + "JOHN\r\n" + c + " Last name        : " + w +
                        "Q PUBLIC\r\n" + c + " City and State   : " + w + "ANAHEIM, CA\r\n" + c +
                        "\r\n 1. Home Phone     : " + w + "(714)555-1212\r\n" + c +
                        " 2. Business Phone : " + w + "(714)555-3434\r\n");
}

// Any answer other than 1 or 2, Enter alone included, returns without a number prompt, keeps both
// phones as read from the drop file and logs nothing.
TEST(ChangePhone, AnswersOtherThanOneOrTwoChangeAndLogNothing) {
  for (const char* answer : {"3\r", "\r", "X\r"}) {
    dialogue d;
    d.h.caller.when("(1-2) ", answer);
    d.run([](door_context& ctx) {
      change_phone(ctx);
      EXPECT_EQ(ctx.call.home_phone.view(), "(714)555-1212");
      EXPECT_EQ(ctx.call.business_phone.view(), "(714)555-3434");
    });
    EXPECT_EQ(d.code, steps_returned);
    EXPECT_TRUE(d.h.logged_codes().empty()) << answer;
    EXPECT_THAT(d.sent, Not(HasSubstr("Enter new"))) << answer;
  }
}

// Each case chooses one number, types ten digits at its prompt and checks that only that field
// changes and that exactly one event with that case's code is logged.
TEST(ChangePhone, NewHomeOrBusinessNumberIsTakenAndLogged) {
  struct change {
    const char* answer;
    const char* prompt;
    int code;
  };
  for (const change& c : {change{"1\r", " Enter new home phone: ", event::changed_home_phone},
                          change{"2\r", " Enter new business phone: ",
                                 event::changed_business_phone}}) {
    dialogue d;
    d.h.caller.when("(1-2) ", c.answer);
    // Ten bare digits; the expected value shows they are stored formatted, the first three in
    // parentheses and a dash after the next three.
    d.h.caller.when(c.prompt, "2135550000\r");
    std::string home, business;
    d.run([&](door_context& ctx) {
      change_phone(ctx);
      home = ctx.call.home_phone.str();
      business = ctx.call.business_phone.str();
    });
    EXPECT_EQ(d.code, steps_returned);
    const bool is_home = c.code == event::changed_home_phone;
    EXPECT_EQ(home, is_home ? "(213)555-0000" : "(714)555-1212");
    EXPECT_EQ(business, is_home ? "(714)555-3434" : "(213)555-0000");
    EXPECT_EQ(d.h.logged_codes(), std::vector<int>{c.code});
    // The question, the answer's line end and one more new line, the prompt.
    EXPECT_THAT(d.sent, HasSubstr("\r\n Which number would you like to change? (1-2) " +
                                  std::string(kWhite) + std::string(c.answer, 1) + "\r\n\r\n" + c.prompt));
  }
}

// Five entries are rejected (three digits, then four bare Enters); the field ends as the template
// holding the three typed digits with blanks elsewhere, and the change is still logged once.
TEST(ChangePhone, FiveRejectedEntriesLeaveTheFieldAsTheNewNumber) {
  dialogue d;
  d.h.caller.when("(1-2) ", "1\r");
  d.h.caller.when("home phone: ", "714\r\r\r\r\r");
  std::string home;
  d.run([&](door_context& ctx) {
    change_phone(ctx);
    home = ctx.call.home_phone.str();
  });
  EXPECT_EQ(home, "(714)   -    ");
  EXPECT_EQ(d.h.logged_codes(), std::vector<int>{event::changed_home_phone});
}

// One table row: the stored password, the entries typed, the expected check_password result and
// how many wrong-entry records are expected.
struct password_case {
  const char* stored;
  const char* typed;
  int result;
  int wrong;  // 712 records
};

class CheckPassword : public ::testing::TestWithParam<password_case> {};

TEST_P(CheckPassword, EntryIsComparedWithTheStoredPasswordInUpperCase) {
  const password_case& c = GetParam();
  dialogue d;
  d.h.door_sys.set(14, c.stored);
  // Each prompt gets the next entry; entries are separated by '|'.
  std::string typed = c.typed;
  std::size_t start = 0;
  for (;;) {
    // Example: "PASSWOR|PASSWORD" scripts two prompts; the piece after the last bar, or the whole
    // string when there is none, is scripted before npos ends the loop.
    const std::size_t bar = typed.find('|', start);
    d.h.caller.when("Password: ", typed.substr(start, bar - start) + "\r");
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // Answers the Continue prompt shown after a refusal.
  d.h.caller.when("Continue", "\r");
  // -1 tells a run where check_password never returned apart from one that returned 0 or 1.
  int result = -1;
  d.run([&](door_context& ctx) { result = check_password(ctx); });
  EXPECT_EQ(d.code, steps_returned) << c.stored << " / " << c.typed;
  EXPECT_EQ(result, c.result) << c.stored << " / " << c.typed;
  // One 712 record per wrong entry; a match on the first try logs none.
  EXPECT_EQ(d.h.logged_codes(), std::vector<int>(static_cast<std::size_t>(c.wrong), 712))
      << c.stored << " / " << c.typed;
}

// Result 0 means a match within five entries and 1 five misses; "ABCDEFGHIJKL|A|B|C|D" is five
// wrong entries, so result 1 with five records, while a 22-letter entry against a 20-letter stored
// password still passes.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckPassword,
    ::testing::Values(password_case{"PASSWORD", "PASSWORD", 0, 0},
                      password_case{"PASSWORD", "password", 0, 0},
                      password_case{"PASSWORD", "PASSWOR|PASSWORD", 0, 1},
                      // Stored with lower-case letters: typed letters arrive in
                      // upper case, and still match.
                      password_case{"Secret9", "secret9", 0, 0},
                      password_case{"Secret9", "SECRET9", 0, 0},
                      // Longer than 12: the template grows with the password.
                      password_case{"ABCDEFGHIJKLMNOP", "abcdefghijklmnop", 0, 0},
                      password_case{"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRSTUV", 0, 0},
                      password_case{"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKL|A|B|C|D", 1, 5},
                      // An empty stored password: Enter alone passes.
                      password_case{"", "", 0, 0},
                      password_case{"X", "Y|Z|W|V|U", 1, 5}));

// Each wrong entry prints the tries left, counting 4 down to 0; after the fifth the refusal text
// is shown and the result is 1.
TEST(CheckPasswordText, FiveWrongEntriesCountDownToZeroAndRefuse) {
  dialogue d;
  for (int i = 0; i < 5; ++i) d.h.caller.when("Password: ", "NOPE\r");
  d.h.caller.when("Continue", "\r");
  int result = -1;
  d.run([&](door_context& ctx) { result = check_password(ctx); });
  EXPECT_EQ(result, 1);
  for (int left : {4, 3, 2, 1, 0}) {
    EXPECT_THAT(d.sent, HasSubstr("\x1B[0;1;31m\r\n Wrong Password! \x07\x1B[0;1;33m Only " +
                                  std::to_string(left) + " tries left.\r\n\r\n\x07"));
  }
  EXPECT_THAT(d.sent, HasSubstr(std::string(kWhite) +
                                " Sorry, you have failed verification.  You will not be granted"
                                "\r\n\x07 full access to the board at this time.\r\n\r\n\x07"));
  // The log never holds the entry.
  for (const auto& r : d.h.log_records()) EXPECT_THAT(r, Not(HasSubstr("NOPE")));
  // The entry is not echoed to the caller either.
  EXPECT_THAT(d.sent, Not(HasSubstr("NOPE")));
  EXPECT_THAT(d.sent, HasSubstr("\x1B[0;1;32m Please enter Password: "));
}

// A "pstcal" series is shown before the prompt, and the entry is echoed as one dot per letter.
TEST(CheckPasswordText, PstcalSeriesIsShownFirstAndEntryIsMasked) {
  dialogue d;
  d.h.bbs.write("pstcal", "Welcome back on the line.\r\n");
  d.h.caller.when("Continue", "\r");
  d.h.caller.when("Password: ", "SECRET\r");
  int result = -1;
  d.run([&](door_context& ctx) { result = check_password(ctx); });
  EXPECT_EQ(result, 0);
  EXPECT_THAT(d.sent, HasSubstr("Welcome back on the line."));
  // The default stored password has six letters, so six dots and a line end.
  EXPECT_THAT(d.sent, HasSubstr("......\r\n"));
  EXPECT_LT(d.sent.find("Welcome back"), d.sent.find("Password: "));
}

TEST(ReportSaveFailure, LogsTellsTheCallerAndSignsOff) {
  dialogue d;
  d.h.config.set(12, "0");
  d.h.caller.when("Continue", "\r");
  d.run([](door_context& ctx) { report_save_failure(ctx); });
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.h.logged_codes(), std::vector<int>{event::unable_to_update});
  EXPECT_THAT(d.sent, HasSubstr("\x1B[0;1;31m\r\n Unable to save caller information!\r\n\x07"
                                " Please notify sysop, for manual upgrade.\r\n\r\n"));
  EXPECT_THAT(d.sent, HasSubstr("Dialvet Door v1.2"));
  EXPECT_THAT(d.sent, HasSubstr("Returning to Quorvane."));
}

}  // namespace
}  // namespace dialvet
