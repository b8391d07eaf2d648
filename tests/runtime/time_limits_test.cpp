// Time and inactivity limits on the virtual clock.
#include "runtime/time_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/console.h"
#include "runtime/local_terminal.h"
#include "tests/runtime/runtime_fixture.h"

namespace dialvet {
namespace {

using testing::kReturned;
using testing::runtime_fixture;

// Expiry message. Every ending in these tests is followed by kFarewell.
constexpr std::string_view kExpired = "\r\n\r\nYour Time Has Expired!\r\n";
constexpr std::string_view kWarning = "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";
constexpr std::string_view kFarewell = "\r\n\r\nReturning to Quorvane.\r\n";

// 30 minutes are 1800 seconds. At 1799 one second remains and time_left still reads 1, so a part
// minute counts as a whole one; at 1800 the call ends.
TEST(TimeLeft, ThirtyMinutesEndAtEighteenHundredSecondsNotBefore) {
  runtime_fixture f(true, false);
  f.ctx.call.minutes_left = 30;
  f.h.clock.advance_seconds(1799);
  EXPECT_EQ(f.run([&] { check_time_left(f.ctx); }), kReturned);
  EXPECT_EQ(f.ctx.time.time_left, 1);
  f.mark();
  f.h.clock.advance_seconds(1);
  EXPECT_EQ(f.run([&] { check_time_left(f.ctx); }), 0);
  EXPECT_EQ(f.caller(), std::string(kExpired) + std::string(kFarewell));
}

TEST(TimeLeft, AnsiCallerGetsTheExpiryInRedThenYellow) {
  runtime_fixture f(true, true);
  f.ctx.call.minutes_left = 0;
  EXPECT_EQ(f.run([&] { (void)get_key(f.ctx); }), 0);
  // rfind with position 0 is true only if the output starts with red, the message and then yellow.
  EXPECT_EQ(f.caller().rfind("\x1B[0;1;31m" + std::string(kExpired) + "\x1B[0;1;33m", 0), 0u);
}

// A local call shows the expiry only on the sysop's screen; the caller gets nothing.
TEST(TimeLeft, NoMinutesInTheDropFileEndsTheCallAtTheFirstKeyWait) {
  runtime_fixture f(false, false);
  f.ctx.call.minutes_left = 0;
  EXPECT_EQ(f.run([&] { (void)get_key(f.ctx); }), 0);
  EXPECT_EQ(f.sysop().substr(0, kExpired.size()), kExpired);
  EXPECT_EQ(f.caller(), "");
}

// With 5 minutes left the first key wait warns and sets warning_state to 2. Another wait 120
// seconds later adds no second warning.
TEST(TimeLeft, FiveMinutesWarnAtTheFirstKeyWaitOnce) {
  runtime_fixture f(true, false);
  f.ctx.call.minutes_left = 5;
  EXPECT_EQ(f.run([&] { (void)get_key(f.ctx); }), kReturned);
  EXPECT_EQ(f.caller(), kWarning);
  EXPECT_EQ(f.ctx.time.warning_state, 2);
  f.h.clock.advance_seconds(120);
  EXPECT_EQ(f.run([&] { (void)get_key(f.ctx); }), kReturned);
  EXPECT_EQ(f.caller(), kWarning);
}

// After 59 seconds six part minutes remain, so nothing is sent and warning_state is 1. At 60
// seconds five remain and the warning goes to both screens.
TEST(TimeLeft, SixMinutesWarnAfterTheFirstFullMinute) {
  runtime_fixture f(true, false);
  f.ctx.call.minutes_left = 6;
  f.h.clock.advance_seconds(59);
  EXPECT_EQ(f.run([&] { check_time_left(f.ctx); }), kReturned);
  EXPECT_EQ(f.caller(), "");
  EXPECT_EQ(f.ctx.time.warning_state, 1);
  f.h.clock.advance_seconds(1);
  EXPECT_EQ(f.run([&] { check_time_left(f.ctx); }), kReturned);
  EXPECT_EQ(f.caller(), kWarning);
  EXPECT_EQ(f.sysop(), kWarning);
}

TEST(TimeLeft, ALocalCallIsNeverWarnedButStillEnds) {
  runtime_fixture f(false, false);
  f.ctx.call.minutes_left = 5;
  // Checks every 30 seconds while fewer than 300 have passed (30 through 270). A local call gets
  // no warning at any of them.
  for (int s = 0; s < 299; s += 30) {
    f.h.clock.advance_seconds(30);
    if (f.h.clock.elapsed_seconds() >= 300) break;
    EXPECT_EQ(f.run([&] { check_time_left(f.ctx); }), kReturned);
  }
  EXPECT_EQ(f.ctx.time.warning_state, 0);
  EXPECT_EQ(f.sysop(), "");
  f.h.clock.advance_seconds(300 - f.h.clock.elapsed_seconds());
  EXPECT_EQ(f.run([&] { check_time_left(f.ctx); }), 0);
  EXPECT_EQ(f.sysop().substr(0, kExpired.size()), kExpired);
}

// Two Ups add 10 minutes of credit. After the one allowed minute has gone, time_left is 1 - 1 + 10
// = 10.
TEST(TimeLeft, SysopArrowsAddAndTakeFiveMinutes) {
  runtime_fixture f(true, false);
  f.ctx.call.minutes_left = 1;
  f.h.sysop.press(key::up);
  f.h.sysop.press(key::up);
  EXPECT_EQ(get_key(f.ctx), 0);
  EXPECT_EQ(get_key(f.ctx), 0);
  EXPECT_EQ(f.ctx.call.time_credit, 10);
  f.h.clock.advance_seconds(60);
  EXPECT_EQ(f.run([&] { check_time_left(f.ctx); }), kReturned);
  EXPECT_EQ(f.ctx.time.time_left, 10);

  // Two Downs take the credit back to 0, and with the minute used up the next check ends the call.
  f.h.sysop.press(key::down);
  f.h.sysop.press(key::down);
  EXPECT_EQ(f.run([&] {
    (void)get_key(f.ctx);
    (void)get_key(f.ctx);
  }), kReturned);
  EXPECT_EQ(f.ctx.call.time_credit, 0);
  EXPECT_EQ(f.run([&] { (void)get_key(f.ctx); }), 0);  // the next check ends it
}

// 240 silent seconds are accepted and 241 end the call. Only the caller's copy of the notice
// carries the bell.
TEST(Inactivity, FourMinutesOfSilenceAreAcceptedOneSecondMoreEndsTheCall) {
  runtime_fixture f(true, false);
  f.h.clock.advance_seconds(240);
  EXPECT_EQ(f.run([&] { check_inactivity(f.ctx); }), kReturned);
  EXPECT_EQ(f.caller(), "");
  f.h.clock.advance_seconds(1);
  EXPECT_EQ(f.run([&] { check_inactivity(f.ctx); }), 0);
  EXPECT_EQ(f.caller(),
            "\r\n\r\nNo Response In 4 Minutes!\r\n\x07" + std::string(kFarewell));
  EXPECT_EQ(f.sysop(), "\r\n\r\nNo Response In 4 Minutes!\r\n" + std::string(kFarewell));
  EXPECT_EQ(f.h.clock.waited_ticks(), 18u + 36u);  // the pause, then the farewell's
}

TEST(Inactivity, ASilentCallerAtThePausePromptIsDroppedAfterFourMinutes) {
  runtime_fixture f(true, false);
  EXPECT_EQ(f.run([&] { press_any_key(f.ctx); }), 0);
  // The prompt gives up just after 240 seconds; the 245 bound leaves room for the pause and
  // farewell waits.
  EXPECT_GT(f.h.clock.elapsed_seconds(), 240);
  EXPECT_LE(f.h.clock.elapsed_seconds(), 245);  // + the 54 ticks of the exit
  EXPECT_NE(f.caller().find("No Response In 4 Minutes!"), std::string::npos);
}

TEST(Inactivity, ASilentCallerAtAMorePromptWithPageLengthOneIsDroppedOnce) {
  runtime_fixture f(true, false);
  f.ctx.call.page_length = 1;
  f.ctx.paging.paging_on = 1;
  f.ctx.paging.more_kind = 1;
  EXPECT_EQ(f.run([&] { new_line(f.ctx, 1); }), 0);
  const std::string out = f.caller();
  // find equal to rfind means the text appears at most once, so the dropped caller sees one notice
  // and one MORE prompt.
  EXPECT_EQ(out.find("No Response"), out.rfind("No Response"));
  EXPECT_EQ(out.find("MORE"), out.rfind("MORE"));
}

TEST(ChatTime, AChatOfTwoMinutesFiftySecondsCreditsTwoMinutesAndNeverExpires) {
  runtime_fixture f(true, false);
  f.ctx.call.minutes_left = 2;  // would run out during the chat
  bool ended = false;
  // The hook presses Esc at 170 seconds. minutes_left of 2 would run out at 120 seconds, but no
  // expiry is sent during the chat.
  f.h.clock.on_advance([&] {
    if (!ended && f.h.clock.elapsed_seconds() >= 170) {
      f.h.sysop.press(27);
      ended = true;
    }
  });
  f.h.sysop.press(key::f10);
  int k = -1;
  EXPECT_EQ(f.run([&] { k = get_key(f.ctx); }), kReturned);
  EXPECT_EQ(k, 13);
  EXPECT_EQ(f.h.clock.elapsed_seconds(), 170);
  EXPECT_EQ(f.ctx.call.time_credit, 2);
  EXPECT_EQ(f.ctx.time.time_left, 2);  // -2 + 2 + 2
  EXPECT_EQ(f.caller().find("Expired"), std::string::npos);
}

TEST(ChatTime, ChatPauseCreditsWholeMinutesOnly) {
  runtime_fixture f(true, false);
  // true starts the pause and false ends it, crediting whole minutes only. 179 seconds give 2; 180
  // more give 3, for a total of 5.
  chat_pause(f.ctx, true);
  f.h.clock.advance_seconds(179);
  EXPECT_EQ(f.run([&] { chat_pause(f.ctx, false); }), kReturned);
  EXPECT_EQ(f.ctx.call.time_credit, 2);
  chat_pause(f.ctx, true);
  f.h.clock.advance_seconds(180);
  EXPECT_EQ(f.run([&] { chat_pause(f.ctx, false); }), kReturned);
  EXPECT_EQ(f.ctx.call.time_credit, 5);
}

}  // namespace
}  // namespace dialvet
