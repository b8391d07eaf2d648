// The template editor: showing the field, the editing pass, backspace over
// fixed characters, the validation loop, the phone check and masked echo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "door/masked_input.h"
#include "runtime/door_context.h"
#include "tests/support/door_harness.h"
#include "tests/support/door_steps.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using testing::door_harness;
using testing::run_steps;
using testing::steps_returned;

constexpr std::string_view kPhone = "(999)999-9999";
constexpr std::string_view kWhite = "\x1B[0;1;37m";
constexpr std::string_view kLeft = "\x1B[1D";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One editing session: the caller's keys are fed before the editor starts;
// `sent` is what the caller received from the editor.
struct session {
  door_harness h;
  std::string field;
  int result = -99;
  int code = 0;
  std::string sent;
  std::string local;

  void run(std::string_view mask, std::string_view keys, field_check check = nullptr,
           bool masked = false) {
    code = run_steps(h, [&](door_context& ctx) {
      const std::size_t before = h.caller.sent.size();
      const std::size_t local_before = h.sysop.output.size();
      h.caller.feed(keys);
      ctx.verify.mask_echo = masked ? 1 : 0;
      // Keep what was sent even when the editor ends the run.
      struct keep {
        session& s;
        std::size_t b, lb;
        ~keep() {
          s.sent = s.h.caller.sent.substr(b);
          s.local = s.h.sysop.output.substr(lb);
        }
      } k{*this, before, local_before};
      result = masked_input(ctx, field, mask, check);
    });
  }
};

TEST(MaskedInput, PhoneTemplateShowsFixedCharactersAndSkipsThem) {
  session s;
  s.field = std::string(13, ' ');
  s.run(kPhone, "7145551212\r", check_phone_entry);
  ASSERT_EQ(s.code, steps_returned);
  EXPECT_EQ(s.field, "(714)555-1212");
  EXPECT_EQ(s.result, 13);
  // Shown: the template's fixed characters over blanks, back to the start,
  // then "(" again so the cursor stands on the first digit; typed digits
  // with ")" and "-" echoed by the editor; one new line at the end.
  EXPECT_EQ(s.sent, std::string(kWhite) + "(   )   -    " + repeat(kLeft, 13) + "(" + "714)555-1212" +
                        "\r\n");
}

TEST(MaskedInput, EleventhDigitIsRefused) {
  session s;
  s.field = std::string(13, ' ');
  s.run(kPhone, "71455512129x\r", check_phone_entry);
  EXPECT_EQ(s.field, "(714)555-1212");
  EXPECT_EQ(s.result, 13);
  EXPECT_THAT(s.sent, HasSubstr("714)555-1212\r\n"));
}

TEST(MaskedInput, BackspaceAfterSkippedParenthesisErasesThirdAreaDigit) {
  session s;
  s.field = std::string(13, ' ');
  s.run(kPhone, "714\b8", nullptr);  // no Enter: the run ends by inactivity
  EXPECT_EQ(s.field, "(718)   -    ");
  // ")" was echoed, the cursor steps back over it without erasing, then the
  // "4" is erased; "8" and the ")" again follow.
  EXPECT_THAT(s.sent, HasSubstr("714)" + std::string(kLeft) + "\b \b8)"));
}

TEST(MaskedInput, BackspaceAtFirstInputPositionDoesNothing) {
  session s;
  s.field = std::string(13, ' ');
  s.run(kPhone, "\b\b5\r");
  EXPECT_EQ(s.field, "(5  )   -    ");
  EXPECT_EQ(s.result, 2);
  EXPECT_EQ(s.sent, std::string(kWhite) + "(   )   -    " + repeat(kLeft, 13) + "(5\r\n");
}

TEST(MaskedInput, BackspaceInAFullFieldErasesTheLastPosition) {
  session s;
  s.field = std::string(13, ' ');
  s.run(kPhone, "7145551212\b3\r");
  EXPECT_EQ(s.field, "(714)555-1213");
  EXPECT_THAT(s.sent, HasSubstr("1212\b \b3\r\n"));
}

TEST(MaskedInput, BackspaceAtLastPositionStepsOverFixedCharacterAndKeepsIt) {
  // Template "99-9": at the last input position a backspace steps back over
  // the "-" and erases the digit before it; the "-" stays in the field.
  session s;
  s.field = "    ";
  s.run("99-9", "123\b\b4\r");
  EXPECT_EQ(s.field, "14- ");
  EXPECT_EQ(s.result, 3);
}

TEST(MaskedInput, EnterWithBlanksBeepsAndContinuesAtTheFirstBlank) {
  session s;
  s.field = std::string(13, ' ');
  // Enter after six digits: position 9 (1-based 10) is blank, so a beep,
  // and the next pass starts there; the caller completes the number.
  s.run(kPhone, "714555\r1212\r", check_phone_entry);
  EXPECT_EQ(s.field, "(714)555-1212");
  EXPECT_EQ(s.result, 13);
  EXPECT_THAT(s.sent, HasSubstr("714)555-\x07" "1212\r\n"));
}

// Refuses a "0" in the middle of three digits.
int no_middle_zero(door_context&, std::string_view field) { return field[1] == '0' ? 2 : 0; }

TEST(MaskedInput, RejectionMovesCursorBackToTheBadPosition) {
  session s;
  s.field = "   ";
  s.run("999", "105\r7\r", no_middle_zero);
  EXPECT_EQ(s.field, "175");
  EXPECT_EQ(s.result, 2);
  EXPECT_THAT(s.sent, HasSubstr("105" + repeat(kLeft, 2) + "7\r\n"));
}

TEST(MaskedInput, FifthRejectionEndsWithMinusOne) {
  session s;
  s.field = std::string(13, ' ');
  s.run(kPhone, "\r\r\r\r\r", check_phone_entry);
  EXPECT_EQ(s.code, steps_returned);
  EXPECT_EQ(s.result, -1);
  EXPECT_EQ(s.field, "(   )   -    ");
  // Five beeps, no new line after the last.
  EXPECT_EQ(std::count(s.sent.begin(), s.sent.end(), '\x07'), 5);
  EXPECT_THAT(s.sent, ::testing::Not(HasSubstr("\r\n")));
}

TEST(MaskedInput, RepeatedAreaDigitIsRefusedWithoutBeepAndCursorGoesToItsStart) {
  session s;
  s.field = std::string(13, ' ');
  s.run(kPhone, "9995551212\r7\r", check_phone_entry);
  EXPECT_EQ(s.field, "(799)555-1212");
  EXPECT_EQ(s.result, 2);
  EXPECT_EQ(s.sent.find('\x07'), std::string::npos);
  // From 13 back to 1: twelve steps left, then "7".
  EXPECT_THAT(s.sent, HasSubstr("1212" + repeat(kLeft, 12) + "7\r\n"));
}

TEST(MaskedInput, PlainCallerGetsBackspaceCharactersForCursorSteps) {
  session s;
  s.h.door_sys.set(20, "NG");  // no ANSI graphics
  s.field = "  ";
  s.run("99", "1\r");
  EXPECT_EQ(s.sent, "  \b\b1\r\n");
}

TEST(MaskedInput, OneDigitTemplate) {
  struct one {
    const char* keys;
    const char* field;
    int result;
  };
  for (const one& c : {one{"\r", " ", 0}, one{"Y\r", " ", 0}, one{"2\r", "2", 1},
                       one{"2x3\r", "2", 1}, one{"2\b5\r", "5", 1}}) {
    session s;
    s.field = " ";
    s.run("9", c.keys);
    EXPECT_EQ(s.field, c.field) << c.keys;
    EXPECT_EQ(s.result, c.result) << c.keys;
  }
}

TEST(MaskedInput, MaskedEchoShowsDotsOnBothSides) {
  session s;
  s.field = "    ";
  s.run("XXXXXXXXXXXX", "AB1!\r", nullptr, true);
  EXPECT_EQ(s.field, "AB1!");
  EXPECT_THAT(s.sent, HasSubstr("....\r\n"));
  EXPECT_THAT(s.sent, ::testing::Not(HasSubstr("AB1")));
  EXPECT_THAT(s.local, HasSubstr("....\r\n"));
  EXPECT_THAT(s.local, ::testing::Not(HasSubstr("AB1")));
}

TEST(MaskedInput, LetterTemplateAcceptsLettersAndFewMarks) {
  session s;
  s.field = std::string(8, ' ');
  s.run("AAAAAAAA", "A1b:-.;'\r");
  EXPECT_EQ(s.field, "AB:.;'  ");
}

TEST(MaskedInput, EmptyFieldAcceptsOnlyEnter) {
  session s;
  s.field = "";
  s.run("XXXXXXXXXXXX", "abc\b\r");
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.field, "");
  EXPECT_EQ(s.sent, std::string(kWhite) + "\r\n");
}

TEST(MaskedInput, FieldLongerThanTemplateMovesBackOnlyOverWhatWasShown) {
  session s;
  s.field = "     ";
  s.run("99", "12\r");
  EXPECT_EQ(s.field, "12   ");
  EXPECT_EQ(s.sent, std::string(kWhite) + "  " + repeat(kLeft, 2) + "12\r\n");
}

TEST(MaskedInput, LocalCallSendsNothingToTheModem) {
  session s;
  s.h.local_call();
  s.h.sysop.type("12\r");
  s.field = "  ";
  s.run("99", "");
  EXPECT_EQ(s.field, "12");
  EXPECT_EQ(s.sent, "");
  EXPECT_THAT(s.local, HasSubstr("12\r\n"));
}

TEST(ErrorBeep, SpeakerOnlyWithPageBellAndBelOnlyToRemoteCallers) {
  door_harness h;
  (void)run_steps(h, [&](door_context& ctx) {
    const std::size_t before = h.caller.sent.size();
    ctx.call.page_bell = 1;
    error_beep(ctx);
    EXPECT_EQ(h.sysop.sounds, (std::vector<int>{1000, 0, 500, 0}));
    ctx.call.page_bell = 0;
    error_beep(ctx);
    EXPECT_EQ(h.sysop.sounds.size(), 4u);
    EXPECT_EQ(h.caller.sent.substr(before), "\x07\x07");
  });
}

TEST(CursorLeft, ErasingWritesBackspaceBlankBackspace) {
  door_harness h;
  (void)run_steps(h, [&](door_context& ctx) {
    const std::size_t before = h.caller.sent.size();
    cursor_left(ctx, true, 2);
    EXPECT_EQ(h.caller.sent.substr(before), "\b \b\b \b");
  });
}

}  // namespace
}  // namespace dialvet
