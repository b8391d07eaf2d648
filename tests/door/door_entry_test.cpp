// Door entry, the security gate, sign-off and exit, run in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "door/config_file.h"
#include "door/door_main.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/door_startup.h"
#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::door_harness;

// The sign-off banner; its spacing and line ends are compared exactly.
constexpr std::string_view kBanner =
    "\r\nDialvet Door v1.2  \r\nCompile Date - 08/11/90\r\n";

// Runs door_main's steps up to the end of the configuration, then `then`,
// and returns the exit code.
template <typename F>
int start_and(door_harness& h, F then) {
  // Both files go into the scratch BBS directory, which becomes the working directory so the
  // readers find them by bare name.
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  door_context& ctx = h.make_context();
  // The working directory is process-wide, so the old one is put back after the steps.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(h.bbs.path());
  // 1000 is returned when `then` finishes without requesting an exit, a value none of the tests
  // expects as an exit code.
  int code = 1000;
  try {
    // The same order as door_main: the config head, start-up, then the rest of the configuration.
    text_reader in = read_config_head(ctx, "DIALVET.CNF");
    door_startup(ctx);
    read_config_rest(ctx, in);
    then(ctx);
  } catch (const door_exit_request& e) {
    // door_exit ends a run by throwing this request carrying the exit code, which is caught here
    // instead of ending the process.
    code = e.code;
  }
  std::filesystem::current_path(old);
  return code;
}

// A missing configuration file ends with code 1 and a message on h.out before either screen is
// used.
TEST(DoorEntry, MissingConfigurationFileNamedByArgument) {
  door_harness h;
  EXPECT_EQ(h.run({h.bbs.file("NONE.CNF")}, false), 1);
  EXPECT_EQ(h.out.str(), "\n\nCould Not Read " + h.bbs.file("NONE.CNF") + "\n");
  EXPECT_EQ(h.sysop.entered, 0);  // nothing of the screen was touched
}

TEST(DoorEntry, WithoutArgumentDialvetCnfIsRead) {
  door_harness h;
  EXPECT_EQ(h.run({}, false), 1);
  EXPECT_EQ(h.out.str(), "\n\nCould Not Read DIALVET.CNF\n");
}

TEST(DoorEntry, MissingDropFileIsNamedByItsKind) {
  for (const char* kind : {"0", "1"}) {
    door_harness h;
    h.config.set(3, kind);
    h.bbs.write("DIALVET.CNF", h.config.text());
    EXPECT_EQ(h.run({}, false), 1);
    EXPECT_EQ(h.out.str(), std::string("\n\nCould Not Read ") +
                               (kind[0] == '1' ? "PCBOARD.SYS" : "DOOR.SYS") + "\n");
    EXPECT_FALSE(h.bbs.exists("CALLER"));
  }
}

TEST(DoorEntry, UnsupportedPortCannotBeOpened) {
  door_harness h;
  h.door_sys.set(1, "COM3:");
  EXPECT_EQ(h.run(), 1);
  EXPECT_THAT(h.sysop_saw(), HasSubstr("Cannot Open Communications Port!\r\n"));
  EXPECT_EQ(h.caller_saw(), "");
  EXPECT_EQ(h.sysop.left, 1);  // the screen was given back
}

TEST(DoorEntry, LevelAboveMaximumIsRefusedWithoutDisconnect) {
  door_harness h;
  h.door_sys.set(15, "21");  // max_lev is 20
  EXPECT_EQ(h.run(), 0);
  EXPECT_THAT(h.caller_saw(),
              HasSubstr("\x1B[0;1;31m\r\n Your security level is too high to require\x07"
                        " access to this door!\r\n\r\n\x07"));
  EXPECT_THAT(h.caller_saw(), Not(HasSubstr("Press [")));  // no welcome screen
  EXPECT_THAT(h.caller_saw(), HasSubstr(std::string(kBanner)));
  EXPECT_THAT(h.caller_saw(), Not(HasSubstr("Please callback")));
  EXPECT_THAT(h.caller_saw(), HasSubstr("\x1B[0;1;33m\r\n\r\nReturning to Quorvane.\r\n"));
  EXPECT_EQ(h.logged_codes(), std::vector<int>{700});
  EXPECT_TRUE(h.caller.dtr_events.empty());
  EXPECT_TRUE(h.caller.stopped);
}

// A level equal to the maximum passes and the welcome series is shown; the test accepts either 0
// or -99 as the exit code.
TEST(DoorEntry, LevelEqualToMaximumPassesTheGate) {
  door_harness h;
  h.door_sys.set(15, "20");
  h.bbs.write("welcome", "Hello caller\r\n");
  h.caller.when("Continue", "\r");
  h.caller.carrier(true);
  const int code = h.run();
  EXPECT_THAT(h.caller_saw(), HasSubstr("Hello caller\r\n"));
  EXPECT_THAT(h.caller_saw(), Not(HasSubstr("too high")));
  EXPECT_TRUE(code == 0 || code == -99);
}

// With stay-after off, sign-off clears the screen, shows the banner and waits 54 ticks, then 36
// more with the farewell, 90 in all, and leaves DTR alone.
TEST(SignOff, BannerWaitsAndFarewellWithoutStaying) {
  door_harness h;
  h.config.set(12, "0");
  std::uint64_t before = 0;
  const int code = start_and(h, [&](door_context& ctx) {
    before = h.clock.waited_ticks();
    sign_off(ctx);
  });
  EXPECT_EQ(code, 0);
  EXPECT_THAT(h.caller_saw(), HasSubstr("\x1B[2J\x1B[0;1;36m" + std::string(kBanner)));
  EXPECT_TRUE(h.caller.dtr_events.empty());
  EXPECT_EQ(h.clock.waited_ticks() - before, 54u + 36u);  // banner, then farewell
}

// With stay-after on, DTR is dropped once, to off, right after the callback text: sent_before
// equals the end of that text in the caller output.
TEST(SignOff, StayAfterDropsDtrAfterTheCallbackText) {
  door_harness h;  // stay_after is 1 by default
  const int code = start_and(h, [&](door_context& ctx) { sign_off(ctx); });
  EXPECT_EQ(code, 0);
  const std::string text = "\x1B[0;1;37m\r\nPlease callback for further access.\r\n";
  ASSERT_THAT(h.caller_saw(), HasSubstr(text));
  ASSERT_EQ(h.caller.dtr_events.size(), 1u);
  EXPECT_FALSE(h.caller.dtr_events[0].on);
  EXPECT_EQ(h.caller.dtr_events[0].sent_before, h.caller_saw().find(text) + text.size());
}

// When the modem hangs up on the DTR drop, the farewell finds the carrier gone: the sysop sees
// Lost Carrier, the caller gets no return text and the exit code is -99.
TEST(SignOff, FarewellMeetingALostCarrierEndsWith157) {
  door_harness h;
  h.caller.hang_up_on_dtr_drop = true;
  const int code = start_and(h, [&](door_context& ctx) { sign_off(ctx); });
  EXPECT_EQ(code, -99);
  EXPECT_THAT(h.caller_saw(), Not(HasSubstr("Returning to")));
  EXPECT_THAT(h.sysop_saw(), HasSubstr("\r\n\r\nLost Carrier!\r\n"));
}

// A local call never starts the modem; all the sign-off text goes to the sysop screen.
TEST(SignOff, LocalCallNeverTouchesTheModem) {
  door_harness h;
  h.local_call();
  const int code = start_and(h, [&](door_context& ctx) { sign_off(ctx); });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(h.caller.started);
  EXPECT_EQ(h.caller_saw(), "");
  EXPECT_THAT(h.sysop_saw(), HasSubstr("Please callback for further access."));
  EXPECT_THAT(h.sysop_saw(), HasSubstr("Returning to Quorvane."));
}

// Exit code -99 skips the farewell text and every wait but still stops the caller side.
TEST(DoorExit, CodeMinus99SaysNothingAndWaitsForNothing) {
  door_harness h;
  std::uint64_t before = 0;
  const int code = start_and(h, [&](door_context& ctx) {
    before = h.clock.waited_ticks();
    door_exit(ctx, -99);
  });
  EXPECT_EQ(code, -99);
  EXPECT_EQ(h.clock.waited_ticks(), before);
  EXPECT_THAT(h.caller_saw(), Not(HasSubstr("Returning")));
  EXPECT_TRUE(h.caller.stopped);
}

// close_keyed_files is the hook door_exit calls for the keyed files; one exit calls it once.
TEST(DoorExit, KeyedFilesAreClosedOnce) {
  door_harness h;
  int closes = 0;
  const int code = start_and(h, [&](door_context& ctx) {
    ctx.close_keyed_files = [&] { ++closes; };
    door_exit(ctx, 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(closes, 1);
}

// A series is the base file, then base1, base2 and so on, ending at the first missing name: INFO2
// is absent, so INFO3 is never shown, and without a CNGRAT file CNGRAT1 is not shown either.
TEST(ShowSeries, StopsAtTheFirstMissingPlainFile) {
  door_harness h;
  h.local_call();
  // "{" as the first byte: no paging, and the byte itself is not shown.
  h.bbs.write("INFO", "{first screen\r\n");
  h.bbs.write("INFO1", "{second screen\r\n");
  h.bbs.write("INFO3", "{never shown\r\n");
  h.bbs.write("CNGRAT1", "{orphan\r\n");
  int presses = 0;
  const int code = start_and(h, [&](door_context& ctx) {
    // One key press for each of the two shown screens.
    h.sysop.when("Press [", "x");
    h.sysop.when("Press [", "x");
    show_series(ctx, "INFO");
    show_series(ctx, "CNGRAT");
    // Set only if both show_series calls returned before the exit.
    presses = 1;
    door_exit(ctx, 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(presses, 1);
  EXPECT_THAT(h.sysop_saw(), HasSubstr("first screen"));
  EXPECT_THAT(h.sysop_saw(), HasSubstr("second screen"));
  EXPECT_THAT(h.sysop_saw(), Not(HasSubstr("never shown")));
  EXPECT_THAT(h.sysop_saw(), Not(HasSubstr("orphan")));
}

}  // namespace
}  // namespace dialvet
