// The two-sided console: output to both sides, line input, the pause and
// MORE prompts, paging, and lost carrier.
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/runtime/runtime_fixture.h"

namespace dialvet {
namespace {

using testing::kReturned;
using testing::runtime_fixture;

// Builds the backspace, blank, backspace triple n times, the plain-terminal way of rubbing out n
// characters; erase(2) is six bytes, and the prompt tests compare against erase(prompt length).
std::string erase(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\x08 \x08";
  return s;
}

// With the second fixture flag off, a colour request produces no bytes on either side; with it on,
// the same colour sequence reaches both caller and sysop.
TEST(ConsoleOutput, SendAnsiSendsNothingAtAllToAPlainCaller) {
  runtime_fixture f(true, false);
  send_ansi(f.ctx, ansi_red);
  EXPECT_EQ(f.caller(), "");
  EXPECT_EQ(f.sysop(), "");
  runtime_fixture a(true, true);
  send_ansi(a.ctx, ansi_red);
  EXPECT_EQ(a.caller(), "\x1B[0;1;31m");
  EXPECT_EQ(a.sysop(), "\x1B[0;1;31m");
}

// A plain caller gets a single form feed and an ANSI caller gets the clear-screen sequence; the
// form feed never appears in the sysop's output.
TEST(ConsoleOutput, ClearScreenSendsOneFormFeedOrTheAnsiClearToTheModemOnly) {
  runtime_fixture f(true, false);
  clear_screen(f.ctx);
  EXPECT_EQ(f.caller(), "\x0C");
  EXPECT_EQ(f.sysop().find('\x0C'), std::string::npos);
  runtime_fixture a(true, true);
  clear_screen(a.ctx);
  EXPECT_EQ(a.caller(), "\x1B[2J");
}

// The expected text resets attributes, then visits rows 1 to 23 in turn, moving to column 1 and
// erasing each line, and finally homes the cursor; row 24 is never touched and the caller receives
// nothing.
TEST(ConsoleOutput, ClearLocalAreaBlanksRowsAboveTheStatusLineOnly) {
  runtime_fixture f(true, false);
  clear_local_area(f.ctx);
  std::string expected = "\x1B[0m";
  for (int r = 1; r <= 23; ++r) expected += "\x1B[" + std::to_string(r) + ";1H\x1B[2K";
  expected += "\x1B[1;1H";
  EXPECT_EQ(f.sysop(), expected);
  EXPECT_EQ(f.caller(), "");
}

// The third argument asks for the bell and the fourth for a line end: with a caller both are sent
// and BEL goes to the caller alone, while the local fixture asks for the bell, gets none, and
// without the line end the sysop sees just Hi.
TEST(ConsoleOutput, PutTextBellGoesToTheModemOnlyAndNeverInALocalCall) {
  runtime_fixture f(true, false);
  put_text(f.ctx, "Hi", true, true);
  EXPECT_EQ(f.caller(), "Hi\r\n\x07");
  EXPECT_EQ(f.sysop(), "Hi\r\n");
  runtime_fixture l(false, false);
  put_text(l.ctx, "Hi", true, false);
  EXPECT_EQ(l.sysop(), "Hi");
  EXPECT_EQ(l.caller(), "");
}

// Both sides get identical bytes, and only the two line ends count toward line_count, which ends
// at 2.
TEST(ConsoleOutput, BackspaceAndNewLineGoToBothSides) {
  runtime_fixture f(true, false);
  backspace(f.ctx, 2);
  new_line(f.ctx, 2);
  EXPECT_EQ(f.caller(), "\x08 \x08\x08 \x08\r\n\r\n");
  EXPECT_EQ(f.sysop(), f.caller());
  EXPECT_EQ(f.ctx.paging.line_count, 2);
}

// The speaker log holds the frequency and then 0 to silence it, and the clock waited exactly the 9
// ticks asked for.
TEST(ConsoleOutput, ToneSoundsTheLocalSpeakerForTheDurationThenStops) {
  runtime_fixture f(false, false);
  tone(f.ctx, 440, 9);
  EXPECT_EQ(f.h.sysop.sounds, (std::vector<int>{440, 0}));
  EXPECT_EQ(f.h.clock.waited_ticks(), 9u);
}

// fill_blanks(14) yields 13 blanks, so the field takes 13 characters: of 16 typed letters only A
// to M are kept and echoed, and the last three get no echo before Enter ends the line with CR LF.
TEST(LineInput, FieldOfFourteenBytesTakesThirteenCharactersUpperCased) {
  runtime_fixture f(true, false);
  std::string field = fill_blanks(14);
  ASSERT_EQ(field, std::string(13, ' '));
  f.h.caller.feed("abcdefghijklmnop\r");
  // run reports kReturned when the body returns normally; other tests see the session's end code
  // instead, such as 0 on timeout or -99 on lost carrier.
  EXPECT_EQ(f.run([&] { input_line(f.ctx, field); }), kReturned);
  EXPECT_EQ(field, "ABCDEFGHIJKLM");
  EXPECT_EQ(f.caller(), "ABCDEFGHIJKLM\r\n");
}

// The opening backspace finds nothing to delete and echoes nothing; the later one rubs out B, and
// the two typed blanks are echoed but trimmed from the field, leaving AC; an ANSI caller first
// gets the input colour.
TEST(LineInput, BackspaceAtTheStartDoesNothingAndTypedTrailingBlanksGo) {
  runtime_fixture f(true, true);
  std::string field = fill_blanks(10);
  f.h.caller.feed("\x08" "ab\x08" "c  \r");
  EXPECT_EQ(f.run([&] { input_line(f.ctx, field); }), kReturned);
  EXPECT_EQ(field, "AC");
  EXPECT_EQ(f.caller(), "\x1B[0;1;37mAB\x08 \x08" "C  \r\n");
}

// The check finds the last input-colour sequence exactly 9 bytes, its own length, before the
// echoed B, so the Home redraw re-sent it just before B appeared; Ctrl-A is ignored and adds
// nothing to the field.
TEST(LineInput, ControlKeysAndTheStatusRedrawAreHandledAsSpecified) {
  runtime_fixture f(false, true);
  std::string field = fill_blanks(6);
  f.h.sysop.type("a");
  f.h.sysop.press(key::home);  // redraw: the input colour is sent again
  f.h.sysop.type("\x01" "b\r");
  EXPECT_EQ(f.run([&] { input_line(f.ctx, field); }), kReturned);
  EXPECT_EQ(field, "AB");
  const std::string out = f.sysop();
  EXPECT_EQ(out.rfind("\x1B[0;1;37m"), out.find("B\r\n") - 9);
}

TEST(LineInput, TypingDoesNotRenewTheInactivityTimer) {
  runtime_fixture f(true, false);
  std::string field = fill_blanks(80);
  // One key every 100 seconds: the limit counts from the start of input.
  int typed = 0;
  // Feeds one key each time elapsed time passes another 100 seconds; keys land at 100 and 200
  // seconds, and input ends with result 0 at the four-minute limit before a third key at 300.
  f.h.clock.on_advance([&] {
    if (f.h.clock.elapsed_seconds() >= 100 * (typed + 1)) {
      f.h.caller.feed("x");
      ++typed;
    }
  });
  EXPECT_EQ(f.run([&] { input_line(f.ctx, field); }), 0);
  EXPECT_EQ(typed, 2);
  EXPECT_NE(f.caller().find("No Response In 4 Minutes!"), std::string::npos);
}

// Ctrl-A is no answer and q is; the 28-character prompt is then rubbed out with 28 erase triples.
TEST(PressAnyKey, PlainPromptIsErasedWithTwentyEightBackspaces) {
  runtime_fixture f(true, false);
  f.h.caller.feed("\x01q");  // Ctrl-A is not an answer
  EXPECT_EQ(f.run([&] { press_any_key(f.ctx); }), kReturned);
  EXPECT_EQ(f.caller(), "Press [Any Key] To Continue " + erase(28));
}

// For ANSI the coloured prompt is removed by moving the cursor 28 columns left and clearing to end
// of line, then the default colour is sent again; Ctrl-X counts as a key here.
TEST(PressAnyKey, AnsiPromptIsErasedWithCursorLeftAndClearToEnd) {
  runtime_fixture f(true, true);
  f.h.caller.feed("\x18");
  EXPECT_EQ(f.run([&] { press_any_key(f.ctx); }), kReturned);
  EXPECT_EQ(f.caller(),
            "\x1B[1;33;40mPress [\x1B[31mAny Key\x1B[33m] To Continue\x1B[0m "
            "\x1B[28D\x1B[K\x1B[0;1;33m");
}

// kMore0 is 32 characters and kMore1, which adds the Redisplay choice, is 45; those lengths set
// the erase counts below.
constexpr std::string_view kMore0 = "MORE - [Y]es, [N]o, [C]ontinous ";
constexpr std::string_view kMore1 = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";

// kind picks more_kind and so which prompt appears; stop, nonstop and rewind are the expected
// paging flags after the answer.
struct paging_case {
  const char* name;
  std::string answer;  // the caller's bytes
  int kind;
  std::uint8_t stop, nonstop, rewind;
  std::string after;  // output after the erased prompt
};

TEST(Paging, MoreAnswersSetTheDisplayFlags) {
  const paging_case cases[] = {
      {"Y", "Y", 0, 0, 0, 0, ""},         {"lower-case y", "y", 0, 0, 0, 0, ""},
      {"Enter", "\r", 0, 0, 0, 0, ""},    {"blank", " ", 0, 0, 0, 0, ""},
      {"N", "n", 0, 1, 0, 0, "\r\n"},     {"C", "c", 0, 0, 1, 0, ""},
      {"R on kind 1", "r", 1, 0, 0, 1, ""},
      {"R is no answer on kind 0", "rY", 0, 0, 0, 0, ""},
      {"other keys are ignored", "xq\x0By", 1, 0, 0, 0, ""},
  };
  // Each case uses page_length 2, so the second of two line ends reaches the page boundary and
  // shows the prompt.
  for (const auto& c : cases) {
    runtime_fixture f(true, false);
    f.ctx.call.page_length = 2;
    f.ctx.paging.paging_on = 1;
    f.ctx.paging.more_kind = static_cast<std::uint8_t>(c.kind);
    f.h.caller.feed(c.answer);
    EXPECT_EQ(f.run([&] { new_line(f.ctx, 2); }), kReturned) << c.name;
    const std::string_view prompt = c.kind == 1 ? kMore1 : kMore0;
    EXPECT_EQ(f.caller(), "\r\n\r\n" + std::string(prompt) +
                              erase(static_cast<int>(prompt.size())) + c.after)
        << c.name;
    EXPECT_EQ(f.ctx.paging.stop_display, c.stop) << c.name;
    EXPECT_EQ(f.ctx.paging.nonstop, c.nonstop) << c.name;
    EXPECT_EQ(f.ctx.paging.rewind_display, c.rewind) << c.name;
    // The line count restarts at 0 after the prompt, except after N, whose extra CR LF counts one
    // line.
    EXPECT_EQ(f.ctx.paging.line_count, c.stop ? 1 : 0) << c.name;
  }
}

// One line end fills a one-line page; the ANSI prompt is 45 visible characters, hence the
// cursor-left-45 erase.
TEST(Paging, AnsiMorePromptIsErasedWithItsLength) {
  runtime_fixture f(true, true);
  f.ctx.call.page_length = 1;
  f.ctx.paging.paging_on = 1;
  f.ctx.paging.more_kind = 1;
  f.h.caller.feed("Y");
  EXPECT_EQ(f.run([&] { new_line(f.ctx, 1); }), kReturned);
  EXPECT_EQ(f.caller(),
            "\r\n\x1B[1;31;40mMORE - \x1B[33m[\x1B[31mY\x1B[33m]es, [\x1B[31mN\x1B[33m]o, "
            "[\x1B[31mC\x1B[33m]ontinous, [\x1B[31mR\x1B[33m]edisplay\x1B[0m "
            "\x1B[45D\x1B[K\x1B[0;1;33m");
  // The sysop sees the same prompt without the caller's leading CR LF, wrapped in a cursor-show
  // before it and a cursor-hide after it.
  EXPECT_EQ(f.sysop(), "\r\n\x1B[?25h" + f.caller().substr(2) + "\x1B[?25l");
}

// With paging_on left unset, four line ends on a three-line page bring no prompt; the count just
// wraps to 4 minus 3 = 1, and each line end renews last_activity to the advanced clock.
TEST(Paging, OutsideDisplayFilesPagesAreOnlyCountedAndRenewActivity) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 3;
  f.h.clock.advance_seconds(100);
  new_line(f.ctx, 4);
  EXPECT_EQ(f.caller(), "\r\n\r\n\r\n\r\n");
  EXPECT_EQ(f.ctx.paging.line_count, 1);
  EXPECT_EQ(f.ctx.call.last_activity, f.h.clock.now());
}

// Page length 0 lets 60 line ends pass without a prompt while nonstop ends at 1; mark makes
// caller() report only later output, and the queued Ctrl-K then clears nonstop and raises the MORE
// prompt, answered Y.
TEST(Paging, PageLengthZeroNeverStopsButCtrlKStillEndsNonstop) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 0;
  f.ctx.paging.paging_on = 1;
  f.ctx.paging.more_kind = 1;
  EXPECT_EQ(f.run([&] { new_line(f.ctx, 60); }), kReturned);
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "\r\n";
  EXPECT_EQ(f.caller(), lines);
  EXPECT_EQ(f.ctx.paging.nonstop, 1);
  f.mark();
  f.h.caller.feed("\x0B");
  f.h.caller.when("MORE", "Y");
  EXPECT_EQ(f.run([&] { new_line(f.ctx, 1); }), kReturned);
  EXPECT_EQ(f.ctx.paging.nonstop, 0);
  EXPECT_EQ(f.caller(), "\r\n" + std::string(kMore1) + erase(45));
}

// A sysop key waiting at a line end is taken there and answered with help text on the sysop side.
TEST(Paging, SysopFunctionKeysActAtLineEnds) {
  runtime_fixture f(false, false);
  f.h.sysop.press(key::end);
  new_line(f.ctx, 1);
  EXPECT_TRUE(f.h.sysop.keys.empty());
  EXPECT_NE(f.sysop().find("[F5] = Dos Shell"), std::string::npos);
}

// The session ends with -99; the sysop gets the colour, two line ends and the message, the caller
// nothing, and the left counter reaches 1.
TEST(LostCarrier, EndsWithMinus99AndTellsOnlyTheSysop) {
  runtime_fixture f(true, false);
  f.h.caller.carrier(false);
  EXPECT_EQ(f.run([&] { (void)get_key(f.ctx); }), -99);
  EXPECT_EQ(f.sysop(), "\x1B[0;1;33m\r\n\r\nLost Carrier!\r\n");
  EXPECT_EQ(f.caller(), "");
  EXPECT_EQ(f.h.sysop.left, 1);
}

// While the dial-back flag is set, a dropped carrier does not end the session and get_key simply
// reports no key.
TEST(LostCarrier, IsIgnoredWhileTheDialBackRuns) {
  runtime_fixture f(true, false);
  f.ctx.verify.dialback_in_progress = 1;
  f.h.caller.carrier(false);
  EXPECT_EQ(f.run([&] { EXPECT_EQ(get_key(f.ctx), 0); }), kReturned);
}

// Letters are upper-cased, '{' is left as is, a NUL and an empty ring both give 0, and the sysop's
// keys are upper-cased too.
TEST(GetKey, CallerBytesComeUpperCasedAndNulIsNoKey) {
  runtime_fixture f(true, false);
  f.h.caller.feed(std::string("a\0{", 3));
  EXPECT_EQ(get_key(f.ctx), 'A');
  EXPECT_EQ(get_key(f.ctx), 0);
  EXPECT_EQ(get_key(f.ctx), '{');
  EXPECT_EQ(get_key(f.ctx), 0);
  f.h.sysop.type("z");
  EXPECT_EQ(get_key(f.ctx), 'Z');
}

// Unlike get_key, peek_key leaves the caller's byte in lower case and consumes nothing: the sysop
// key stays queued and the receive ring is still non-empty.
TEST(PeekKey, LocalKeyFirstThenTheCallersByteWithoutTakingThem) {
  runtime_fixture f(true, false);
  f.h.caller.feed("c");
  EXPECT_EQ(peek_key(f.ctx), 'c');
  f.h.sysop.press(key::up);
  EXPECT_EQ(peek_key(f.ctx), 0);  // a key without ASCII code hides the ring
  f.h.sysop.keys.clear();
  f.h.sysop.type("s");
  EXPECT_EQ(peek_key(f.ctx), 's');
  EXPECT_EQ(f.h.sysop.keys.size(), 1u);
  EXPECT_EQ(f.ctx.port.receive_empty(), 0);
}

}  // namespace
}  // namespace dialvet
