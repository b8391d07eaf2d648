// Display files: choice of file, the three first-byte modes, paging answers,
// stop keys from either side, Ctrl-Z.
#include "runtime/display_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/local_terminal.h"
#include "tests/runtime/runtime_fixture.h"

namespace dialvet {
namespace {

using testing::kReturned;
using testing::runtime_fixture;

constexpr std::string_view kMore1 = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay ";
constexpr std::string_view kPause = "Press [Any Key] To Continue ";

// Same rub-out triple as in the console tests, counted in size_t so prompt sizes fit without
// casts.
std::string erase(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\x08 \x08";
  return s;
}

// Runs show_file on the name, "welcome" by default, expects it to return normally, and gives back
// everything the caller received.
std::string shown_to_caller(runtime_fixture& f, std::string_view name = "welcome") {
  EXPECT_EQ(f.run([&] { show_file(f.ctx, name); }), kReturned);
  return f.caller();
}

// An ANSI caller gets the name with G appended when that file exists, otherwise the plain file;
// the leading brace is never shown, and ANSI output starts with the default colour after the
// opening CR LF.
TEST(DisplayFile, AnsiCallersGetTheGFileWhenItExists) {
  struct file_case {
    const char* name;
    bool ansi;
    bool with_g;
    std::string expected;
  };
  const file_case cases[] = {
      {"ANSI, both files", true, true, "\r\n\x1B[0;1;33mansi\r\n\r\n"},
      {"ANSI, plain only", true, false, "\r\n\x1B[0;1;33mplain\r\n\r\n"},
      {"no ANSI, both files", false, true, "\r\nplain\r\n\r\n"},
  };
  for (const auto& c : cases) {
    runtime_fixture f(true, c.ansi);
    f.h.bbs.write("welcome", "{plain\r\n");
    if (c.with_g) f.h.bbs.write("welcomeG", "{ansi\r\n");
    EXPECT_EQ(shown_to_caller(f), c.expected) << c.name;
  }
}

TEST(DisplayFile, NamesAreFoundWhateverTheirCase) {
  runtime_fixture f(true, false);
  f.h.bbs.write("PRECAL1", "{x\r\n");
  EXPECT_EQ(shown_to_caller(f, "precal1"), "\r\nx\r\n\r\n");
}

// Paging stays off when no file is found.
TEST(DisplayFile, AMissingFileShowsNothingButTheOpeningNewLine) {
  runtime_fixture f(true, false);
  EXPECT_EQ(shown_to_caller(f, "nothing"), "\r\n");
  EXPECT_EQ(f.ctx.paging.paging_on, 0);
}

// A leading brace suppresses paging: ten lines on a two-line page go out with no prompt and
// more_kind stays 0.
TEST(DisplayFile, BraceFileScrollsWithoutAnyPromptWhateverThePageLength) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 2;
  std::string body;
  for (int i = 0; i < 10; ++i) body += "line " + std::to_string(i) + "\r\n";
  f.h.bbs.write("welcome", "{" + body);
  EXPECT_EQ(shown_to_caller(f), "\r\n" + body + "\r\n");
  EXPECT_EQ(f.ctx.paging.more_kind, 0);
}

// A leading @ gives the Press Any Key pause after every two lines instead of MORE; the queued
// Ctrl-K is read as the first pause's answer, and the when trigger answers the second pause with
// Enter once the caller output reaches that text.
TEST(DisplayFile, AtFilePausesEveryPageAndIgnoresStopKeysBetweenPages) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 2;
  f.h.bbs.write("welcome", "@a\r\nb\r\nc\r\nd\r\ne\r\n");
  f.h.caller.feed("\x0B");  // taken by the first pause, not as a stop
  f.h.caller.when(std::string(kPause) + erase(kPause.size()) + "c\r\nd\r\n" + std::string(kPause),
                  "\r");
  EXPECT_EQ(shown_to_caller(f), "\r\na\r\nb\r\n" + std::string(kPause) + erase(kPause.size()) +
                                    "c\r\nd\r\n" + std::string(kPause) + erase(kPause.size()) +
                                    "e\r\n\r\n");
}

// answers holds one reply per prompt, each queued with when on the text MORE.
struct answer_case {
  const char* name;
  std::vector<std::string> answers;  // one per prompt
  std::string after_first_prompt;
};

// Three lines on a two-line page put the prompt after L2; R restarts from the file's first byte,
// so L1 and L2 repeat before a second prompt answered N, and every case ends with paging and
// rewind cleared.
TEST(DisplayFile, MoreAnswersStopContinueOrRedisplay) {
  const std::string prompt = std::string(kMore1) + erase(kMore1.size());
  const answer_case cases[] = {
      {"Y goes on", {"Y"}, "L3\r\n"},
      {"lower-case y goes on", {"y"}, "L3\r\n"},
      {"Enter goes on", {"\r"}, "L3\r\n"},
      {"blank goes on", {" "}, "L3\r\n"},
      {"other keys are no answer", {"xq\x0By"}, "L3\r\n"},
      {"N stops after the current line", {"N"}, "\r\n"},
      {"R shows the file again from its first byte", {"R", "N"},
       "L1\r\nL2\r\n" + prompt + "\r\n"},
  };
  for (const auto& c : cases) {
    runtime_fixture f(true, false);
    f.ctx.call.page_length = 2;
    f.h.bbs.write("welcome", "L1\r\nL2\r\nL3\r\n");
    for (const auto& a : c.answers) f.h.caller.when("MORE", a);
    EXPECT_EQ(shown_to_caller(f), "\r\nL1\r\nL2\r\n" + prompt + c.after_first_prompt + "\r\n")
        << c.name;
    EXPECT_EQ(f.ctx.paging.paging_on, 0) << c.name;
    EXPECT_EQ(f.ctx.paging.rewind_display, 0) << c.name;
  }
}

// substr(8) skips L0 and L1 with their CR LF (four bytes each), since those preceded the prompt;
// after C the remaining seven lines appear without another prompt.
TEST(DisplayFile, ContinuousShowsTheRestWithoutStopping) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 2;
  std::string body;
  for (int i = 0; i < 9; ++i) body.append("L").append(std::to_string(i)).append("\r\n");
  f.h.bbs.write("welcome", body);
  f.h.caller.when("MORE", "c");
  EXPECT_EQ(shown_to_caller(f), "\r\nL0\r\nL1\r\n" + std::string(kMore1) +
                                    erase(kMore1.size()) + body.substr(8) + "\r\n");
}

// In each case the output shows ab, then the stop's line end and the closing one.
TEST(DisplayFile, CtrlKOrCtrlXFromEitherSideStopsTheFile) {
  struct stop_case {
    const char* name;
    bool from_sysop;
    char key;
  };
  const stop_case cases[] = {{"caller Ctrl-K", false, '\x0B'}, {"caller Ctrl-X", false, '\x18'},
                             {"sysop Ctrl-K", true, '\x0B'},   {"sysop Ctrl-X", true, '\x18'}};
  for (const auto& c : cases) {
    runtime_fixture f(true, false);
    f.h.bbs.write("welcome", "abc\r\ndef\r\n");
    if (c.from_sysop) {
      f.h.sysop.press(c.key);
    } else {
      f.h.caller.feed(std::string(1, c.key));
    }
    // The first byte goes out, then the key is seen after the second.
    EXPECT_EQ(shown_to_caller(f), "\r\nab\r\n\r\n") << c.name;
    EXPECT_EQ(f.ctx.paging.line_count, 2) << c.name;  // reset, then two new lines
  }
}

// With page length 1 the prompt comes after L1; N yields the stop's line end and the closing one
// with no second prompt, and the sysop's Ctrl-K leaves only L1 and the closing line end.
TEST(DisplayFile, WithAPageLengthOfOneNoOrAStopKeyEndsTheFileWithoutPromptingAgain) {
  // The line end that closes a stopped display is itself a page boundary
  // when every line is a page; it must not ask MORE once more.
  const std::string prompt = std::string(kMore1) + erase(kMore1.size());
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 1;
  f.h.bbs.write("welcome", "L1\r\nL2\r\nL3\r\n");
  f.h.caller.when("MORE", "N");
  EXPECT_EQ(shown_to_caller(f), "\r\nL1\r\n" + prompt + "\r\n\r\n");
  runtime_fixture g(true, false);
  g.ctx.call.page_length = 1;
  g.h.bbs.write("welcome", "L1\r\nL2\r\n");
  g.h.sysop.press(0x0B);
  EXPECT_EQ(shown_to_caller(g), "\r\nL1\r\n\r\n");
}

TEST(DisplayFile, PageLengthZeroNeverPromptsButStopKeysWork) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 0;
  std::string body;
  for (int i = 0; i < 50; ++i) body += "x\r\n";
  f.h.bbs.write("welcome", body);
  EXPECT_EQ(shown_to_caller(f), "\r\n" + body + "\r\n");
  runtime_fixture g(true, false);
  g.ctx.call.page_length = 0;
  g.h.bbs.write("welcome", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
  g.h.sysop.when("3", "\x18");  // typed while the third line runs
  EXPECT_EQ(shown_to_caller(g), "\r\n1\r\n2\r\n3\r\n\r\n");
}

// The caller's q and z and the sysop's w are all read and discarded: the receive ring and the
// sysop queue end empty.
TEST(DisplayFile, OtherKeysTypedDuringTheFileAreConsumedAndLost) {
  runtime_fixture f(true, false);
  f.h.bbs.write("welcome", "{abc\r\n");
  f.h.caller.feed("qz");
  f.h.sysop.type("w");
  EXPECT_EQ(shown_to_caller(f), "\r\nabc\r\n\r\n");
  EXPECT_EQ(f.ctx.port.receive_empty(), 1);
  EXPECT_TRUE(f.h.sysop.keys.empty());
}

// End is left for the console, whose help text reaches the sysop while both file lines are still
// shown.
TEST(DisplayFile, SysopFunctionKeysAreNotSwallowedByTheFile) {
  runtime_fixture f(true, false);
  f.h.bbs.write("welcome", "{abc\r\ndef\r\n");
  f.h.sysop.press(key::end);
  EXPECT_EQ(shown_to_caller(f), "\r\nabc\r\ndef\r\n\r\n");
  EXPECT_NE(f.sysop().find("[F5] = Dos Shell"), std::string::npos);
}

// Every 0x1A is dropped, including the first and last bytes; escape sequences, high bytes and the
// lone LF reach the ANSI caller untouched, and more_kind stays 0.
TEST(DisplayFile, CtrlZIsNeverShownAndOtherBytesPassUnchanged) {
  runtime_fixture f(true, true);
  const std::string body = "\x1A" "a\x1B[1;31m\xC9\xCD\xBB\x1A\r\nb\n\x1A";
  f.h.bbs.write("welcome", body);
  EXPECT_EQ(shown_to_caller(f), "\r\n\x1B[0;1;33ma\x1B[1;31m\xC9\xCD\xBB\r\nb\n\r\n");
  EXPECT_EQ(f.ctx.paging.more_kind, 0);
}

// 1000 lines of 12 bytes make 12000 bytes, all of which must arrive in order.
TEST(DisplayFile, FilesLongerThanTheReadBufferAreShownWhole) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 0;
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "0123456789\r\n";
  f.h.bbs.write("welcome", "{" + body);
  EXPECT_EQ(shown_to_caller(f), "\r\n" + body + "\r\n");
}

// The sysop gets the default colour, then the cursor-hide, then the file's own clear-screen
// sequence, and finally the cursor-show after the file.
TEST(DisplayFile, CursorHideNeverLandsInsideAnEscapeSequenceTheFileStartsWith) {
  runtime_fixture f(false, true);
  f.h.bbs.write("welcome", "\x1B[2Jhi");
  EXPECT_EQ(f.run([&] { show_file(f.ctx, "welcome"); }), kReturned);
  EXPECT_EQ(f.sysop(), "\r\n\x1B[0;1;33m\x1B[?25l\x1B[2Jhi\x1B[?25h\r\n");
}

TEST(DisplayFile, CursorIsHiddenWhileTheFileRunsAndShownAfter) {
  runtime_fixture f(false, false);
  f.h.bbs.write("welcome", "{a");
  EXPECT_EQ(f.run([&] { show_file(f.ctx, "welcome"); }), kReturned);
  EXPECT_EQ(f.sysop(), "\r\n\x1B[?25la\x1B[?25h\r\n");
}

}  // namespace
}  // namespace dialvet
