// The status line, the sysop's function keys and the chat.
#include "runtime/sysop_console.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/console.h"
#include "runtime/local_terminal.h"
#include "tests/runtime/runtime_fixture.h"

namespace dialvet {
namespace {

using testing::kReturned;
using testing::runtime_fixture;

// Escape sequence that opens every top status row: SGR reset, black foreground (30) on a white
// background (47).
constexpr std::string_view kAttr = "\x1B[0;30;47m";
// The same colours with blink (5) added; the layouts use it only for the colon of the clock, after
// which kAttr is written again.
constexpr std::string_view kBlink = "\x1B[30;47;5m";

// Sets every caller field that the layouts print, so the expected rows below are built from these
// values, for example the entry time 09:05 and the password that must not appear.
void fill_caller(door_context& ctx) {
  call_values& c = ctx.call;
  c.node_number = 1;
  c.connect_rate = 2400;
  c.entry_time.assign("09:05");
  c.last_call_date.assign("01/01/90");
  c.times_on = 5;
  c.security_level = 10;
  c.uploads = 3;
  c.downloads = 4;
  c.caller_city.assign("ANAHEIM, CA");
  c.home_phone.assign("(714)555-1212");
  c.business_phone.assign("(714)555-3434");
  c.caller_password.assign("SECRET");
  c.expiration_date.assign("12/31/99");
  c.page_length = 23;
}

// The characters of a row as they appear on the screen.
std::string shown(std::string_view row) {
  std::string s;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Drops everything from ESC through the next 'm', so only sequences ending in 'm' are removed;
    // the loop's ++i then steps past the 'm'. Without an 'm', i reaches the end and the loop
    // stops.
    if (row[i] == '\x1B') {
      while (i < row.size() && row[i] != 'm') ++i;
      continue;
    }
    s.push_back(row[i]);
  }
  return s;
}

// Layout 0 puts the clock at the right edge. Trace: the 24-character name part plus 43 blanks
// gives 67, then "09:05  " gives 74, so "13" fills 74-75, the colon 76 and "47" 77-78, for 79
// visible columns.
TEST(StatusLine, UserInformationLayoutOfARemoteCall) {
  runtime_fixture f(true, false);
  fill_caller(f.ctx);
  // The second argument picks the layout (0, 2 and 4 here) and the third is the clock text to
  // show.
  const auto [top, bottom] = status_rows(f.ctx, 0, "13:47");
  EXPECT_EQ(top, std::string(kAttr) + " 1 ( 2400) JOHN Q PUBLIC" + std::string(22, ' ') +
                     std::string(21, ' ') + "09:05  13" + std::string(kBlink) + ":" +
                     std::string(kAttr) + "47");
  // In this layout only the top row carries the attribute prefix; the bottom row is plain text.
  EXPECT_EQ(bottom,
            " 01/01/90  TO =    5    Level =  10    U =    3    D =    4        [End]=Keys");
  // The escapes are stripped so the column checks count only visible characters.
  const std::string s = shown(top);
  EXPECT_EQ(s.size(), 79u);
  EXPECT_EQ(s.substr(74, 2), "13");
  EXPECT_EQ(s.substr(76, 1), ":");
  EXPECT_EQ(s.substr(77, 2), "47");
}

// "(Local)" is as wide as "( 2400)", so the padding (22 + 21 = 43 blanks) and the clock position
// match the remote case.
TEST(StatusLine, ALocalCallShowsLocalInPlaceOfTheRate) {
  runtime_fixture f(false, false);
  fill_caller(f.ctx);
  const auto rows = status_rows(f.ctx, 0, "08:03");
  EXPECT_EQ(shown(rows.first), " 1 (Local) JOHN Q PUBLIC" + std::string(43, ' ') +
                                   "09:05  08:03");
}

// No caller data is filled in, so the key legend depends on none of it. Both rows of this layout
// start with the attribute prefix.
TEST(StatusLine, KeyLegendLayout) {
  runtime_fixture f(true, false);
  const auto [top, bottom] = status_rows(f.ctx, 2, "13:47");
  EXPECT_EQ(top, std::string(kAttr) +
                     "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat");
  EXPECT_EQ(bottom, std::string(kAttr) +
                        "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time");
}

TEST(StatusLine, CallerDetailsLayoutMasksThePassword) {
  runtime_fixture f(true, false);
  fill_caller(f.ctx);
  const auto [top, bottom] = status_rows(f.ctx, 4, "13:47");
  EXPECT_EQ(top, std::string(kAttr) + " ANAHEIM, CA" + std::string(18, ' ') +
                     "   Home : (714)555-1212   Bus : (714)555-3434");
  EXPECT_EQ(bottom, " Pwrd : ******           Subscription : 12/31/99       Page : 23");
  EXPECT_EQ(bottom.find("SECRET"), std::string::npos);
}

TEST(StatusLine, DrawingWritesTheLastTwoRowsOnlyLocallyAndRestoresTheCursor) {
  runtime_fixture f(true, false);
  fill_caller(f.ctx);
  // Output goes to the sysop only. The cursor is saved and hidden and autowrap is turned off. Rows
  // 24 and 25 are blanked and then written. Wrap, cursor visibility and position are restored, and
  // the colour is set to bright yellow.
  draw_status_line(f.ctx, 2);
  const std::string blank(80, ' ');
  // The rows are rebuilt with 09:05, the virtual clock's time at this point, so they match what
  // draw_status_line wrote.
  const auto [top, bottom] = status_rows(f.ctx, 2, "09:05");
  EXPECT_EQ(f.sysop(), "\x1B" "7\x1B[?25l\x1B[?7l" + std::string(kAttr) + "\x1B[24;1H" + blank +
                           "\x1B[25;1H" + blank + "\x1B[24;1H" + top + "\x1B[25;1H" + bottom +
                           "\x1B[?7h\x1B[?25h\x1B" "8\x1B[0;1;33m");
  EXPECT_EQ(f.caller(), "");
  // clock_showing is 0 after layout 2 and becomes 1 only when layout 0 is drawn.
  EXPECT_EQ(f.ctx.console.clock_showing, 0);
  draw_status_line(f.ctx, 0);
  EXPECT_EQ(f.ctx.console.clock_showing, 1);
}

// After the first call records the time, nothing is written at 59 seconds. At 60 seconds the
// minute changes and only the clock field at row 24, column 75 is rewritten.
TEST(StatusClock, RefreshesAtMostOnceAMinuteAndOnlyInTheUserInformationLayout) {
  runtime_fixture f(true, false);
  draw_status_line(f.ctx, 0);
  update_status_clock(f.ctx);  // the first call only notes the time
  f.mark();
  f.h.clock.advance_seconds(59);
  update_status_clock(f.ctx);
  EXPECT_EQ(f.sysop(), "");
  f.h.clock.advance_seconds(1);  // 09:06 on the virtual clock
  update_status_clock(f.ctx);
  EXPECT_EQ(f.sysop(), "\x1B" "7\x1B[?25l\x1B[24;75H" + std::string(kAttr) + "09" +
                           std::string(kBlink) + ":" + std::string(kAttr) + "06\x1B" "8\x1B[?25h");
  update_status_clock(f.ctx);
  // End switches to the key legend and get_key reports -2 for it. While that layout is shown, even
  // 600 seconds bring no clock refresh.
  f.h.sysop.press(key::end);
  EXPECT_EQ(get_key(f.ctx), -2);
  f.mark();
  f.h.clock.advance_seconds(600);
  update_status_clock(f.ctx);
  EXPECT_EQ(f.sysop(), "");
  // Home returns to the user information layout, so the next minute change writes the clock again.
  f.h.sysop.press(key::home);
  EXPECT_EQ(get_key(f.ctx), -2);
  f.h.clock.advance_seconds(60);
  f.mark();
  update_status_clock(f.ctx);
  EXPECT_NE(f.sysop().find("\x1B[24;75H"), std::string::npos);
}

// One function key: a label for failure messages, the code pressed and the value get_key must
// return.
struct key_case {
  const char* name;
  int code;
  int returns;
};

TEST(SysopKeys, GetKeyReturnsTheSpecifiedValueForEveryFunctionKey) {
  // F5 and F10 return 13, the layout keys -2, Ctrl-F10 359, and the arrows, F1, PgUp and keys with
  // no action 0.
  const key_case cases[] = {
      {"F5 shell", key::f5, 13},        {"F10 chat (ended by Esc)", key::f10, 13},
      {"Home", key::home, -2},          {"End", key::end, -2},
      {"PgDn", key::page_down, -2},     {"Up", key::up, 0},
      {"Down", key::down, 0},           {"Ctrl-F10", key::ctrl_f10, 359},
      {"F1", key::f1, 0},               {"PgUp", key::page_up, 0},
      {"F9", 256 + 0x43, 0},            {"Left", 256 + 0x4B, 0},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, so a shell run or a layout change cannot carry over into the
    // next key.
    runtime_fixture f(true, false);
    f.h.sysop.press(c.code);
    // F10 opens a chat that returns only after Esc, so Esc is queued behind it; otherwise get_key
    // would stay in the chat.
    if (c.code == key::f10) f.h.sysop.press(27);
    // 1000 is no value any key returns, so a body that never assigns k fails the check as well.
    int k = 1000;
    // run yields kReturned when the body comes back normally; when the door ends the call it
    // yields something else (0 in the tests below).
    EXPECT_EQ(f.run([&] { k = get_key(f.ctx); }), kReturned) << c.name;
    EXPECT_EQ(k, c.returns) << c.name;
    // Only F5 runs the shell.
    EXPECT_EQ(f.h.sysop.shell_runs, c.code == key::f5 ? 1 : 0) << c.name;
  }
}

// Each Up adds 5 minutes of credit. From 32765, +5 would be 32770, but the credit is held at
// 32767; from -32765, Down is held at -32768.
TEST(SysopKeys, ArrowKeysHoldTheTimeCreditAtItsLimitsInsteadOfWrapping) {
  runtime_fixture f(true, false);
  f.ctx.call.time_credit = 32765;
  f.h.sysop.press(key::up);
  EXPECT_EQ(get_key(f.ctx), 0);
  EXPECT_EQ(f.ctx.call.time_credit, 32767);
  f.ctx.call.time_credit = -32765;
  // handle_sysop_key applies a key code directly, without reading it from the keyboard.
  EXPECT_EQ(handle_sysop_key(f.ctx, key::down), 0);
  EXPECT_EQ(f.ctx.call.time_credit, -32768);
}

TEST(SysopKeys, F8ReturnsTheCallerToTheBbs) {
  // The second fixture argument makes the caller an ANSI terminal. F8 ends the call (run yields 0)
  // with a red notice and a bell, then yellow and the farewell.
  runtime_fixture f(true, true);
  f.h.sysop.press(key::f8);
  EXPECT_EQ(f.run([&] { (void)get_key(f.ctx); }), 0);
  EXPECT_EQ(f.caller(), "\r\n\x1B[0;1;31mReturning You To The BBS\r\n\x07"
                        "\x1B[0;1;33m\r\n\r\nReturning to Quorvane.\r\n");
}

TEST(SysopKeys, F5AnnouncesTheShellAndWelcomesTheSysopBack) {
  runtime_fixture f(true, false);
  f.h.sysop.press(key::f5);
  // Time spent in the shell is set aside: last_activity is reset to the return time. The status
  // line comes back in the user information layout (clock_showing 1).
  f.h.clock.advance_seconds(200);
  EXPECT_EQ(get_key(f.ctx), 13);
  EXPECT_EQ(f.caller(), "\r\n\r\nSYSOP NAME Has Exited To Dos, Please Wait ...\r\n\x07"
                        "\r\nI'm Back!\r\n\x07");
  EXPECT_EQ(f.ctx.call.last_activity, f.h.clock.now());
  EXPECT_EQ(f.ctx.console.clock_showing, 1);
}

// While a chat is already active, F10 returns 0 and writes nothing.
TEST(SysopKeys, F10DuringAChatDoesNothing) {
  runtime_fixture f(false, false);
  f.ctx.console.chat_active = 1;
  f.h.sysop.press(key::f10);
  EXPECT_EQ(get_key(f.ctx), 0);
  EXPECT_EQ(f.sysop(), "");
}

TEST(Chat, GreetsInGreenKeepsPagingAndEndsInYellow) {
  runtime_fixture f(true, true);
  f.ctx.paging.paging_on = 1;
  f.h.sysop.press(key::f10);
  // The sysop's \x0B is dropped and Ctrl-X (\x18) ends the chat. The sysop's text is green, and
  // the colour goes back to yellow at the end.
  f.h.sysop.type("Hi\x0B\x18");
  EXPECT_EQ(get_key(f.ctx), 13);
  EXPECT_EQ(f.caller(), "\x1B[0;1;32m\r\n\r\nHi, This Is SYSOP NAME\r\n\x07\r\n"
                        "\x1B[0;1;32mHi\x1B[0;1;33m");
  EXPECT_EQ(f.ctx.paging.paging_on, 1);
  EXPECT_EQ(f.ctx.console.chat_active, 0);
}

TEST(Chat, CallerTypesRawInWhiteAndEndsWithCtrlX) {
  runtime_fixture f(true, true);
  f.h.sysop.press(key::f10);
  // The string is built with an explicit length of 5 so the embedded zero byte is kept. The
  // expected output shows that byte dropped and the caller's text in white.
  f.h.caller.when("Hi, This Is SYSOP NAME", std::string("ok\0!\x18", 5));
  EXPECT_EQ(get_key(f.ctx), 13);
  EXPECT_NE(f.caller().find("\x1B[0;1;37mok!\x1B[0;1;33m"), std::string::npos);
}

TEST(Chat, ControlBytesFromTheCallerNeverReachTheSysopsScreen) {
  // Esc sequences would clear the sysop's screen, retitle the window or make
  // the terminal answer a query into the door's keyboard input.
  runtime_fixture f(true, true);
  f.h.sysop.press(key::f10);
  // ESC, BEL, \x01 and \x0B are dropped and the printable rest of each sequence is echoed. CR
  // becomes CR LF, and backspace erases with "\b \b".
  f.h.caller.when("Hi, This Is SYSOP NAME",
                  "a\x1B[2J\x1B]0;T\x07\x1B[6nb\x01\x1B\x0B" "c\rd\x08" "e\x18");
  f.mark();
  EXPECT_EQ(get_key(f.ctx), 13);
  EXPECT_EQ(f.sysop().find("\x1B[2J"), std::string::npos);
  EXPECT_EQ(f.sysop().find("\x1B[6n"), std::string::npos);
  EXPECT_EQ(f.sysop().find('\x07'), std::string::npos);
  EXPECT_NE(f.caller().find("\x1B[0;1;37ma[2J]0;T[6nbc\r\nd\x08 \x08" "e\x1B[0;1;33m"),
            std::string::npos)
      << f.caller();
}

TEST(Chat, TheStatusClockKeepsRefreshingWhileTheSysopChats) {
  runtime_fixture f(true, false);
  draw_status_line(f.ctx, 0);
  update_status_clock(f.ctx);  // the first call only notes the time
  const std::int64_t start = f.h.clock.now();
  bool typed = false;
  // The hook types a character and Esc once 61 seconds have passed, so the chat ends only after a
  // minute boundary has been crossed inside it.
  f.h.clock.on_advance([&] {
    if (!typed && f.h.clock.now() - start >= 61) {
      typed = true;
      f.h.sysop.type("a\x1B");
    }
  });
  f.h.sysop.press(key::f10);
  f.mark();
  EXPECT_EQ(get_key(f.ctx), 13);
  EXPECT_NE(f.sysop().find("\x1B[24;75H"), std::string::npos);
}

// With no blank to break at, the line breaks after 76 characters and the last 4 start the next
// line (chat_column 4). The sysop's screen gets exactly the same bytes.
TEST(Chat, ALineWithoutABlankBreaksAtColumn76WithNothingErased) {
  runtime_fixture f(true, false);
  std::string typed;
  for (int i = 0; i < 80; ++i) typed.push_back(static_cast<char>('a' + i % 26));
  for (char c : typed) chat_char(f.ctx, c);
  EXPECT_EQ(f.caller(), typed.substr(0, 76) + "\r\n" + typed.substr(76));
  EXPECT_EQ(f.sysop(), f.caller());
  EXPECT_EQ(f.ctx.console.chat_column, 4);
}

// The 70 x's and a blank fill columns 0-70 and "abcde" fills 71-75, so 'f' would pass column 76.
// The five letters are erased with five "\b \b", and the whole word is rewritten after CR LF
// (chat_column 8).
TEST(Chat, AWordCrossingColumn76MovesWholeToTheNextLine) {
  runtime_fixture f(true, false);
  const std::string typed = std::string(70, 'x') + " abcdefgh";
  for (char c : typed) chat_char(f.ctx, c);
  std::string erase;
  for (int i = 0; i < 5; ++i) erase += "\x08 \x08";
  EXPECT_EQ(f.caller(), std::string(70, 'x') + " abcde" + erase + "\r\nabcdefgh");
  EXPECT_EQ(f.ctx.console.chat_column, 8);
}

TEST(Chat, BlankAtTheWrapColumnEndsTheLineAndBackspaceErases) {
  runtime_fixture f(true, false);
  for (int i = 0; i < 76; ++i) chat_char(f.ctx, 'a');
  // A blank typed at column 76 ends the line without being printed and resets the column to 0.
  chat_char(f.ctx, ' ');
  EXPECT_EQ(f.ctx.console.chat_column, 0);
  chat_char(f.ctx, 8);  // nothing to erase at column 0
  chat_char(f.ctx, 'b');
  // 127 erases like 8 does. The CR then ends the line, and both line ends count in line_count.
  chat_char(f.ctx, 127);
  chat_char(f.ctx, '\r');
  EXPECT_EQ(f.caller(), std::string(76, 'a') + "\r\nb\x08 \x08\r\n");
  EXPECT_EQ(f.ctx.paging.line_count, 2);
}

}  // namespace
}  // namespace dialvet
