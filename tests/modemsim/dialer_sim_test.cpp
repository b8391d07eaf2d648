// The dialer against modemsim over real loopback sockets, on a real clock
// with short ticks (3 ms): what the modem receives, the order of the DTR
// changes and commands, and the outcomes the modem's replies give.
#include <gmock/gmock.h>
#include <thread>
#include <gtest/gtest.h>

#include "door/activity_log.h"
#include "door/dialer.h"
#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/rfc2217_link.h"
#include "tests/support/door_harness.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/fast_clock.h"
#include "tools/modemsim_server.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using modemsim::parse_outcome;
using modemsim::server;
using modemsim::server_options;
using modemsim::sim_event;

// Milliseconds to wait for the simulator or the port before giving up.
constexpr int kLong = 20000;
// Length of one tick of the fast clock, so 80 ticks take 240 ms of real time.
constexpr auto kTick = std::chrono::microseconds(3000);

// Each test gets a modemsim server on loopback and a door_context whose port is opened over RFC
// 2217 to it, with a fake sysop terminal and a captured output stream.
class DialerSimTest : public ::testing::Test {
 protected:
  // Starts the simulator with these outcomes and opens the door's port on
  // it, as start-up does.
  void start(std::vector<const char*> outcomes, bool dcd_always = false) {
    server_options o;
    o.modem.dcd_always = dcd_always;
    // Rings last 150 ms on and 150 ms off, 40 of them, so a ring started during a test keeps going
    // while the dialer works.
    o.modem.ring_on_ms = 150;
    o.modem.ring_off_ms = 150;
    o.modem.rings = 40;
    // parse_outcome's result is dereferenced unchecked, so each outcome text given here must
    // parse.
    for (const char* s : outcomes) o.modem.outcomes.push_back(*parse_outcome(s));
    sim = std::make_unique<server>(o);
    std::string error;
    ASSERT_TRUE(sim->start(error)) << error;
    platform plat{clock, sysop, nullptr, out};
    ctx = std::make_unique<door_context>(plat);
    ctx->call.main_directory.assign(bbs.path());
    ctx->config.area_code.assign("714");
    // The tildes in the modem string reach the dial command unchanged, and with area code 714 the
    // default number is dialled as a local call.
    ctx->config.modem_string.assign("ATDT~~~");
    ctx->config.num_tries = 1;
    ctx->config.connect_wait = 0;
    ctx->verify.dial_number.assign("(714)555-1212");
    // Keeps a carrier loss during the hang-up and dial from ending the door; the carrier-loss test
    // clears it to show the difference.
    ctx->verify.dialback_in_progress = 1;
    // lost_carrier runs on this context whenever the port sees carrier drop.
    ctx->port.set_carrier_lost_handler([this] { lost_carrier(*ctx); });
    ASSERT_EQ(ctx->port.port_open(make_rfc2217_link({"127.0.0.1", sim->dte_port()}), 1200), 0);
    ASSERT_EQ(ctx->port.port_set_line(2400, 0, 8), 0);
  }
  std::vector<int> logged_codes() {
    std::vector<int> codes;
    const std::string all = bbs.read("CALLER");
    // CALLER holds fixed 73-byte records with the event code as text at offset 22; atoi stops at
    // the first non-digit, and the loop bound skips a trailing partial record.
    for (std::size_t i = 0; i + 73 <= all.size(); i += 73) codes.push_back(std::atoi(all.c_str() + i + 22));
    return codes;
  }
  // The first event of that kind, or nullptr if there is none.
  const sim_event* find(const std::vector<sim_event>& evs, std::string_view kind) {
    for (const auto& e : evs) {
      if (e.kind == kind) return &e;
    }
    return nullptr;
  }

  testing::temp_dir bbs;
  testing::fast_clock clock{kTick};
  testing::fake_terminal sysop;
  std::ostringstream out;
  std::unique_ptr<server> sim;
  std::unique_ptr<door_context> ctx;
};

struct dial_case {
  const char* number;
  int zone_call;
  const char* command;
};

class DialCommandSimTest : public DialerSimTest, public ::testing::WithParamInterface<dial_case> {};

TEST_P(DialCommandSimTest, ModemReceivesTheDialCommand) {
  start({"connect:30"});
  ctx->verify.dial_number.assign(GetParam().number);
  ctx->verify.zone_call = static_cast<std::uint8_t>(GetParam().zone_call);
  EXPECT_EQ(dial_back(*ctx), 1);
  // Every dial is preceded by ATH1 and ATH0, each ending in CR LF, while the dial command itself
  // ends in CR alone.
  EXPECT_EQ(sim->dte_data(), std::string("ATH1\r\nATH0\r\n") + GetParam().command);
  EXPECT_THAT(logged_codes(), ElementsAre(event::drop_to_callback, event::connected));
}

// Same area code: zone 0 dials the seven digits and zone 1 prefixes 1. Other area code: zone 0
// dials 1, the area code and the number, and zone 1 dials 1 and the seven digits without the area
// code.
INSTANTIATE_TEST_SUITE_P(
    FourCases, DialCommandSimTest,
    ::testing::Values(dial_case{"(714)555-1212", 0, "ATDT~~~5551212\r"},
                      dial_case{"(714)555-1212", 1, "ATDT~~~15551212\r"},
                      dial_case{"(213)555-1212", 0, "ATDT~~~12135551212\r"},
                      dial_case{"(213)555-1212", 1, "ATDT~~~15551212\r"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(DialerSimTest, DtrDropsBeforeHookOffAndRisesAfterTheWaitBeforeHangUp) {
  start({"connect:30"});
  EXPECT_EQ(dial_back(*ctx), 1);
  const auto evs = sim->events();
  const sim_event* off = find(evs, "dtr-off");
  const sim_event* on = find(evs, "dtr-on");
  ASSERT_NE(off, nullptr);
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(off->dte_bytes, 0u);  // nothing sent before the drop
  EXPECT_EQ(on->dte_bytes, 6u);   // "ATH1\r\n" sent while DTR was low
  // 9 + 72 tick boundaries with DTR low: at least 80 whole ticks of 3 ms
  // (the first wait may start inside a tick; the server's clock is in
  // whole ms, so allow one ms of rounding).
  EXPECT_GE(on->ms - off->ms, (80 * 3) - 1);
  const sim_event* hang_up = find(evs, "hang-up");
  ASSERT_NE(hang_up, nullptr);  // the caller's call ended with DTR
  // The simulator records the dial string after "ATD", so the T of ATDT is kept.
  EXPECT_EQ(sim->dialled(), std::vector<std::string>{"T~~~5551212"});
}

struct reply_case {
  const char* outcome;
  bool dcd_always;
  int result;
  std::vector<int> codes;
};

class ReplySimTest : public DialerSimTest, public ::testing::WithParamInterface<reply_case> {};

// With dcd_always false, carrier follows the simulated call, so whether it rises decides the
// result.
TEST_P(ReplySimTest, ModemRepliesGiveOutcomesAndRecords) {
  start({GetParam().outcome}, GetParam().dcd_always);
  // With DCD always on, the reply is read after one second.
  if (GetParam().dcd_always) ctx->config.connect_wait = 1;
  EXPECT_EQ(dial_back(*ctx), GetParam().result);
  EXPECT_EQ(logged_codes(), GetParam().codes);
}

// The second row shows that once carrier is up the call counts as connected, even though BUSY
// comes first in the reply text.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplySimTest,
    ::testing::Values(reply_case{"connect:30:connect 2400", false, 1, {706, 707}},
                      reply_case{"connect:30:BUSY\r\n\r\nCONNECT 2400", false, 1, {706, 707}},
                      reply_case{"busy:10", true, 0, {706, 714}},
                      reply_case{"voice:10", true, 0, {706, 715}},
                      reply_case{"no-carrier:10", true, 0, {706, 716}},
                      // Without carrier the result word ends the try; a
                      // busy line has its own record, the others 716.
                      reply_case{"busy:10", false, 0, {706, 714}},
                      reply_case{"no-answer:10", false, 0, {706, 716}},
                      reply_case{"no-dialtone:10", false, 0, {706, 716}},
                      reply_case{"no-carrier:10", false, 0, {706, 716}}),
    [](const auto& info) { return "reply" + std::to_string(info.index); });

class FailureWordSimTest : public DialerSimTest,
                           public ::testing::WithParamInterface<const char*> {};

// The modem's result word without carrier ends each try at once: both tries
// fit in the time one try would wait for carrier (1080 ticks). Afterwards
// the modem is off line and the farewell does not reach it.
TEST_P(FailureWordSimTest, ResultWordEndsEachTryAtOnceAndTheFarewellStaysLocal) {
  start({GetParam()});
  ctx->config.num_tries = 2;
  ctx->config.bbs_name.assign("Quorvane");
  // t0 is read after start() so that only dial_back's ticks are measured.
  const std::uint64_t t0 = clock.ticks();
  EXPECT_EQ(dial_back(*ctx), 0);
  // Two tries in under 1080 ticks means neither try waited for carrier.
  EXPECT_LT(clock.ticks() - t0, 1080u);
  EXPECT_EQ(sim->dialled().size(), 2u);
  // Byte count the modem has received so far; put_text and door_exit must add nothing to it.
  const std::size_t sent = sim->dte_data().size();
  try {
    put_text(*ctx, "\r\nDialvet Door v1.2  \r\nCompile Date - 08/11/90", false, true);
    // door_exit throws door_exit_request instead of returning, so the catch is the normal path
    // here.
    door_exit(*ctx, 0);
  } catch (const door_exit_request&) {
  }
  EXPECT_EQ(sim->dte_data().size(), sent) << sim->dte_data();
  // The farewell still reaches the local sysop screen.
  EXPECT_THAT(sysop.output, HasSubstr("Compile Date - 08/11/90"));
}

INSTANTIATE_TEST_SUITE_P(Words, FailureWordSimTest,
                         ::testing::Values("busy:20", "no-carrier:20", "no-answer:20",
                                           "no-dialtone:20", "no-carrier:20:ERROR"),
                         [](const auto& info) { return "word" + std::to_string(info.index); });

TEST_F(DialerSimTest, NoTriesDialsNothing) {
  start({"connect:30"});
  ctx->config.num_tries = 0;
  EXPECT_EQ(dial_back(*ctx), 0);
  // The hang-up cycle runs even with no tries; only the dial command is left out.
  EXPECT_EQ(sim->dte_data(), "ATH1\r\nATH0\r\n");
  EXPECT_TRUE(sim->dialled().empty());
  EXPECT_THAT(logged_codes(), ElementsAre(706, 716));
}

TEST_F(DialerSimTest, RingDuringTheAttemptsIsPickedUpAndDropped) {
  // The first try's outcome rings the line after its no-answer; the second outcome connects.
  start({"ring+no-answer:20", "connect:30"});
  ctx->config.num_tries = 2;
  EXPECT_EQ(dial_back(*ctx), 1);
  // Both tries start with the same hook cycle, and the ATH1 of the second try is what takes up the
  // ring.
  EXPECT_EQ(sim->dte_data(),
            "ATH1\r\nATH0\r\nATDT~~~5551212\rATH1\r\nATH0\r\nATDT~~~5551212\r");
  std::vector<std::string> kinds;
  for (const auto& e : sim->events()) {
    if (e.kind == "dial" || e.kind == "ring" || e.kind == "ring-answered") kinds.push_back(e.kind);
  }
  // Only dial and ring events are kept; the ring is answered between the two dials.
  EXPECT_THAT(kinds, ElementsAre("dial", "ring", "ring-answered", "dial"));
}

TEST_F(DialerSimTest, UnsafeNumberLeavesTheCallerOnLine) {
  start({"connect:30"});
  // A semicolon and an "S=" in the number are each refused before anything reaches the modem.
  for (const char* n : {"(714)555-12;2", "(714)S=1-1212"}) {
    ctx->verify.dial_number.assign(n);
    EXPECT_EQ(dial_back(*ctx), 0);
  }
  EXPECT_EQ(sim->dte_data(), "");
  EXPECT_EQ(find(sim->events(), "dtr-off"), nullptr);
  // DTR was never dropped, so the caller's carrier stays up.
  EXPECT_EQ(ctx->port.carrier_present(), 1);
  EXPECT_THAT(logged_codes(), ElementsAre(dial_error::unsafe_number, dial_error::unsafe_number));
}

TEST_F(DialerSimTest, OutputWaitsWhileTheModemHoldsCtsLow) {
  start({"connect:30"});
  // The port learns of CTS low only through the link, so the loop idles the clock until the status
  // shows it, for at most kLong ms.
  sim->set_cts(false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  while ((ctx->port.status_bits() & modem_status::cts) != 0 && std::chrono::steady_clock::now() < until) {
    clock.idle();
  }
  ASSERT_EQ(ctx->port.status_bits() & modem_status::cts, 0);
  // modem_put_string on this thread waits while CTS is low, so CTS is raised from a second thread
  // after 150 ms.
  std::thread raiser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    sim->set_cts(true);
  });
  ctx->port.modem_put_string("held");
  raiser.join();
  ASSERT_TRUE(sim->wait_for_far_end("held", kLong));
  const auto evs = sim->events();
  const sim_event* on = find(evs, "cts-on");
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(on->dte_bytes, 0u);  // nothing was sent while CTS was low
}

TEST_F(DialerSimTest, CarrierLossEndsTheDoorWith157UnlessADialBackIsInProgress) {
  start({"connect:30"});
  // Drops the call from the caller's side; the loop waits until the port sees carrier go.
  sim->caller_hang_up();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  while (ctx->port.carrier_present() && std::chrono::steady_clock::now() < until) clock.idle();
  ASSERT_EQ(ctx->port.carrier_present(), 0);
  (void)ctx->port.modem_get_char();  // dialback_in_progress: goes on
  ctx->verify.dialback_in_progress = 0;
  // With the flag cleared, the next read notices the lost carrier and ends the door by throwing.
  try {
    (void)ctx->port.modem_get_char();
    FAIL() << "carrier loss was not noticed";
  } catch (const door_exit_request& e) {
    // Only the low byte of the exit code is compared.
    EXPECT_EQ(e.code & 0xFF, 157);
  }
  // The port is closed on the way out and the sysop sees the message.
  EXPECT_FALSE(ctx->port.is_open());
  EXPECT_THAT(sysop.output, HasSubstr("Lost Carrier!"));
}

}  // namespace
}  // namespace dialvet
