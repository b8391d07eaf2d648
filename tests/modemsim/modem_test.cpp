// modemsim's Hayes modem as a state machine: commands, echo and result
// codes, DTR, dial outcomes and rings, with time passed in by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/modemsim_modem.h"

namespace dialvet::modemsim {
namespace {

using ::testing::ElementsAre;

// Keeps everything the modem emits: bytes to the DTE and to the far end, each status value it
// reports, and call events as "kind detail", leaving out "command" events.
struct recorder final : modem_output {
  std::string dte;
  std::string far;
  std::vector<std::uint8_t> states;
  std::vector<std::string> events;
  void to_dte(std::string_view b) override { dte += b; }
  void modem_state(std::uint8_t v) override { states.push_back(v); }
  void to_far_end(std::string_view b) override { far += b; }
  void call_event(std::string_view k, std::string_view d) override {
    if (k == "command") return;
    std::string event(k);
    if (!d.empty()) event.append(1, ' ').append(d);
    events.push_back(std::move(event));
  }
};

class ModemTest : public ::testing::Test {
 protected:
  void make(modem_settings s) {
    m = std::make_unique<hayes_modem>(std::move(s), out);
    // Times are plain milliseconds passed into each call, and begin(0) starts the modem at time 0.
    m->begin(0);
  }
  recorder out;
  std::unique_ptr<hayes_modem> m;
};

TEST_F(ModemTest, StartsOnLineWithCarrierAndPassesDataBothWays) {
  make({});
  EXPECT_TRUE(m->online());
  // Default settings start the modem on line with DCD and CTS up.
  EXPECT_EQ(m->status() & (msr::dcd | msr::cts), msr::dcd | msr::cts);
  m->from_dte("ATH0\r", 0);  // data while on line, not a command
  m->from_far_end("hello");
  EXPECT_EQ(out.far, "ATH0\r");
  EXPECT_EQ(out.dte, "hello");
}

TEST_F(ModemTest, DroppingDtrHangsUpAndCommandsAreEchoedAndAnswered) {
  make({});
  m->set_dtr(false, 10);
  EXPECT_FALSE(m->online());
  EXPECT_EQ(m->status() & msr::dcd, 0);
  // The status reported on hang-up has DCD clear and the delta-DCD bit set, marking the change.
  EXPECT_EQ(out.states.back() & (msr::dcd | msr::ddcd), msr::ddcd);
  out.dte.clear();
  m->from_dte("ATH1\r\n", 20);
  m->from_dte("ATZ\r", 20);
  m->from_dte("\nat\r", 20);
  m->from_dte("ATQ\r", 20);
  m->from_dte("ATJ\r", 20);
  // Each command line is echoed as typed, CR included, then answered with CR LF OK CR LF; a stray
  // LF before the next command is echoed too, and the unknown ATJ gets ERROR.
  EXPECT_EQ(out.dte,
            "ATH1\r\r\nOK\r\n\nATZ\r\r\nOK\r\n\nat\r\r\nOK\r\nATQ\r\r\nOK\r\nATJ\r\r\nERROR\r\n");
  EXPECT_THAT(out.events, ElementsAre("dtr-off", "hang-up"));
}

TEST_F(ModemTest, EchoCanBeTurnedOff) {
  modem_settings s;
  s.start_online = false;
  make(s);
  // E0 stops the echo, so the next command gets its result alone.
  m->from_dte("ATE0\r", 0);
  out.dte.clear();
  m->from_dte("AT\r", 0);
  EXPECT_EQ(out.dte, "\r\nOK\r\n");
}

TEST_F(ModemTest, DialGivesTheChosenOutcomesInOrderAfterTheirDelays) {
  modem_settings s;
  s.start_online = false;
  s.outcomes = {*parse_outcome("busy:100"), *parse_outcome("connect:50:connect 9600")};
  make(s);
  // Busy after 100 ms: nothing arrives at 99, BUSY arrives at 100, and the modem stays off line.
  m->from_dte("ATDT~~~5551212\r", 0);
  EXPECT_EQ(m->next_deadline(), 100);
  m->advance(99);
  EXPECT_EQ(out.dte, "ATDT~~~5551212\r");
  m->advance(100);
  EXPECT_EQ(out.dte, "ATDT~~~5551212\r\r\nBUSY\r\n");
  EXPECT_FALSE(m->online());
  out.dte.clear();
  // The second dial, at 200, takes the next outcome with its 50 ms delay, so "connect 9600" comes
  // at 250 with DCD up.
  m->from_dte("ATDT~~~5551212\r", 200);
  m->advance(250);
  EXPECT_TRUE(m->online());
  EXPECT_EQ(out.dte, "ATDT~~~5551212\r\r\nconnect 9600\r\n");
  EXPECT_EQ(out.states.back() & msr::dcd, msr::dcd);
  // The last outcome repeats.
  m->set_dtr(false, 300);
  m->set_dtr(true, 300);
  // ATD without a T is recorded as the bare digits.
  m->from_dte("ATD5551212\r", 400);
  m->advance(450);
  EXPECT_TRUE(m->online());
  EXPECT_THAT(out.events, ElementsAre("dial T~~~5551212", "busy BUSY", "dial T~~~5551212",
                                      "connect connect 9600", "dtr-off", "hang-up", "dtr-on",
                                      "dial 5551212", "connect connect 9600"));
}

TEST_F(ModemTest, DcdAlwaysKeepsCarrierUpWithoutACall) {
  modem_settings s;
  s.start_online = false;
  s.dcd_always = true;
  make(s);
  EXPECT_EQ(m->status() & msr::dcd, msr::dcd);
  // &C1 makes DCD follow the call, and there is none; &C0 forces DCD on again.
  m->from_dte("AT&C1\r", 0);
  EXPECT_EQ(m->status() & msr::dcd, 0);
  m->from_dte("AT&C0\r", 0);
  EXPECT_EQ(m->status() & msr::dcd, msr::dcd);
}

TEST_F(ModemTest, RingsUntilTakenOffHookWithRingIndicatorAndTrailingEdge) {
  modem_settings s;
  s.start_online = false;
  s.ring_on_ms = 100;
  s.ring_off_ms = 200;
  make(s);
  // Ring cadence here: RI is on from 0 to 100, off from 100 to 300 and on again at 300; its fall
  // at 100 latches the trailing-edge bit in the reported status.
  m->ring(0);
  EXPECT_TRUE(m->status() & msr::ri);
  EXPECT_EQ(out.dte, "\r\nRING\r\n");
  m->advance(100);
  EXPECT_FALSE(m->status() & msr::ri);
  EXPECT_TRUE(out.states.back() & msr::teri);
  m->advance(300);
  EXPECT_TRUE(m->status() & msr::ri);
  // Going off hook stops the ringing and RI; ATH0 then puts the modem back on hook.
  m->from_dte("ATH1\r", 310);
  EXPECT_FALSE(m->ringing());
  EXPECT_FALSE(m->status() & msr::ri);
  m->from_dte("ATH0\r", 320);
  EXPECT_FALSE(m->off_hook());
  EXPECT_THAT(out.events, ElementsAre("ring", "ring-answered"));
}

TEST_F(ModemTest, UnansweredRingStopsAfterItsRings) {
  modem_settings s;
  s.start_online = false;
  s.ring_on_ms = 10;
  s.ring_off_ms = 10;
  s.rings = 3;
  make(s);
  m->ring(0);
  // Three rings of 10 ms on and 10 ms off are over long before 1000.
  m->advance(1000);
  EXPECT_FALSE(m->ringing());
  EXPECT_EQ(out.events.back(), "ring-stopped");
}

TEST_F(ModemTest, CallerHangingUpDropsCarrierWithNoCarrier) {
  make({});
  // The far end hanging up at 5 drops carrier and sends NO CARRIER to the DTE.
  m->far_end_hangs_up(5);
  EXPECT_FALSE(m->online());
  EXPECT_EQ(out.dte, "\r\nNO CARRIER\r\n");
  EXPECT_EQ(m->status() & msr::dcd, 0);
}

TEST_F(ModemTest, EscapeNeedsTheGuardTimeOfSilenceBeforeAndAfter) {
  make({});
  // Too close to the data before: no escape, and the pluses are data.
  m->from_dte("data", 5000);
  m->from_dte("+++", 5100);
  m->advance(8000);
  EXPECT_TRUE(m->online());
  // Data within the guard time after the pluses cancels the escape.
  m->from_dte("+++", 10000);
  m->from_dte("x", 10500);
  m->advance(13000);
  EXPECT_TRUE(m->online());
  // A second of silence, "+++", a second of silence: command mode, call kept.
  out.dte.clear();
  m->from_dte("+", 15000);
  m->from_dte("+", 15100);
  m->from_dte("+", 15200);
  ASSERT_TRUE(m->next_deadline().has_value());
  // The deadline is the third plus at 15200 plus the one-second guard time.
  EXPECT_EQ(*m->next_deadline(), 16200);
  m->advance(16100);
  EXPECT_TRUE(m->online());
  m->advance(16200);
  EXPECT_FALSE(m->online());
  EXPECT_TRUE(m->in_call());
  EXPECT_EQ(out.dte, "\r\nOK\r\n");
  EXPECT_NE(m->status() & msr::dcd, 0);
  // Every plus typed while on line, whether or not it led to an escape, was passed to the far end
  // as data.
  EXPECT_EQ(out.far, "data++++++x+++");
  // ATO returns on line; ATH0 after another escape ends the call.
  m->from_dte("ATO\r", 17000);
  EXPECT_TRUE(m->online());
  // These pluses follow two seconds without data, so their escape completes at 20000 and ATH0 is
  // taken as a command.
  m->from_dte("+++", 19000);
  m->advance(20000);
  m->from_dte("ATH0\r", 20100);
  EXPECT_FALSE(m->in_call());
  EXPECT_EQ(m->status() & msr::dcd, 0);
}

TEST_F(ModemTest, ResultCodesVerboseNumericOrQuiet) {
  modem_settings s;
  s.start_online = false;
  s.outcomes = {*parse_outcome("busy:10"), *parse_outcome("no-dialtone:10"),
                *parse_outcome("no-answer:10"), *parse_outcome("connect:10")};
  make(s);
  // E0 and V0 together: no echo, and numeric result codes.
  m->from_dte("ATE0V0\r", 0);
  out.dte.clear();
  struct row {
    const char* command;
    const char* want;
  };
  // Each dial's result after its delay, in numeric form.
  const row rows[] = {{"ATDT1\r", "7\r"}, {"ATDT2\r", "6\r"}, {"ATDT3\r", "8\r"},
                      {"ATDT4\r", "10\r"}};
  // Dials are 100 ms apart and each result is read 10 ms later, when its 10 ms delay has run out.
  std::int64_t t = 100;
  for (const row& r : rows) {
    out.dte.clear();
    m->from_dte(r.command, t);
    m->advance(t + 10);
    EXPECT_EQ(out.dte, r.want) << r.command;
    t += 100;
  }
  // Carrier rose for the connection only.
  int rises = 0;
  // A status counts as a rise when both the delta bit and DCD are set in it.
  for (std::uint8_t v : out.states) rises += (v & msr::ddcd) && (v & msr::dcd);
  EXPECT_EQ(rises, 1);
  m->set_dtr(false, t);
  // Dropping and raising DTR ends the connection, so the lines that follow are commands.
  m->set_dtr(true, t);
  out.dte.clear();
  // V1 brings the words back, but Q1 silences every result, so even AT gets nothing.
  m->from_dte("ATV1Q1\r", t);
  m->from_dte("AT\r", t);
  EXPECT_EQ(out.dte, "");  // quiet
  m->from_dte("ATQ0I\r", t);
  EXPECT_EQ(out.dte, "\r\nmodemsim Hayes-compatible simulator\r\n\r\nOK\r\n");
}

TEST_F(ModemTest, RegisterS0AnswersAfterThatManyRings) {
  modem_settings s;
  s.start_online = false;
  s.ring_on_ms = 100;
  s.ring_off_ms = 100;
  make(s);
  m->from_dte("ATE0S0=2\r", 0);
  m->from_dte("ATS0?\r", 0);
  // E0 takes effect after this line's own echo, so the S0? query is answered with 002 and no echo.
  EXPECT_EQ(out.dte, "ATE0S0=2\r\r\nOK\r\n\r\n002\r\n\r\nOK\r\n");  // echo ends after it
  out.dte.clear();
  m->ring(1000);
  // Rings start at 1000 and, after 100 ms on and 100 ms off, again at 1200; with S0=2 the second
  // ring is answered, with CONNECT 2400.
  m->advance(1100);
  EXPECT_FALSE(m->online());
  m->advance(1200);
  EXPECT_TRUE(m->online());
  EXPECT_EQ(out.dte, "\r\nRING\r\n\r\nRING\r\n\r\nCONNECT 2400\r\n");
  EXPECT_NE(m->status() & msr::dcd, 0);
}

TEST(ModemOutcome, ParsesKindDelayAndText) {
  struct row {
    const char* text;
    bool ok;
    outcome_kind kind;
    int delay;
    const char* result;
    bool ring;
  };
  // A missing delay gives 500 ms; text after the second colon is kept whole, colons and all;
  // "ring+" sets ring_after; an unknown kind, a negative delay and a non-numeric delay are
  // refused.
  const row rows[] = {
      {"connect", true, outcome_kind::connect, 500, "", false},
      {"busy:0", true, outcome_kind::busy, 0, "", false},
      {"voice:20:VOICE", true, outcome_kind::voice, 20, "VOICE", false},
      {"ring+no-answer:3000", true, outcome_kind::no_answer, 3000, "", true},
      {"no-carrier:1:NO CARRIER: really", true, outcome_kind::no_carrier, 1, "NO CARRIER: really", false},
      {"engaged", false, outcome_kind::connect, 0, "", false},
      {"busy:-1", false, outcome_kind::busy, 0, "", false},
      {"busy:x", false, outcome_kind::busy, 0, "", false},
  };
  for (const row& r : rows) {
    const auto o = parse_outcome(r.text);
    ASSERT_EQ(o.has_value(), r.ok) << r.text;
    // Refused rows have nothing more to check.
    if (!o) continue;
    EXPECT_EQ(o->kind, r.kind);
    EXPECT_EQ(o->delay_ms, r.delay);
    EXPECT_EQ(o->result, r.result);
    EXPECT_EQ(o->ring_after, r.ring);
  }
}

}  // namespace
}  // namespace dialvet::modemsim
