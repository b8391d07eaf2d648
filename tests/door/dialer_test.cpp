// The dial-back dialer on a fake modem line and the virtual clock: the exact
// bytes the modem receives, the DTR timeline in ticks, the reading of result
// words and the caller-log records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "door/activity_log.h"
#include "door/dial_rules.h"
#include "door/dialer.h"
#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "tests/support/door_harness.h"
#include "tests/support/fake_modem.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::door_harness;
using testing::fake_line;
using testing::fake_modem;

// A door context with the port open on the harness's fake line, as the
// verification procedure has it when it dials back: board area 714,
// "ATDT~~~", three tries, no connect wait, dialback_in_progress set.
class DialerTest : public ::testing::Test {
 protected:
  DialerTest() : ctx(h.make_context()), modem(h.clock, h.caller) {
    ctx.call.main_directory.assign(h.bbs.path());
    ctx.config.area_code.assign("714");
    ctx.config.modem_string.assign("ATDT~~~");
    ctx.config.num_tries = 3;
    ctx.config.connect_wait = 0;
    ctx.verify.dial_number.assign("(714)555-1212");
    ctx.verify.dialback_in_progress = 1;
    h.caller.hang_up_on_dtr_drop = true;
    ctx.port.set_carrier_lost_handler([this] { lost_carrier(ctx); });
    EXPECT_EQ(ctx.port.port_open(std::make_unique<testing::fake_link>(h.caller_line), 1200), 0);
  }

  // The modem answers the dial command `cmd` after `delay` ticks with
  // carrier and `reply`.
  void answer(std::string cmd, std::string reply, unsigned delay = 40) {
    modem.after(std::move(cmd), delay, [reply](fake_line& l) {
      l.carrier(true);
      l.feed(reply);
    });
  }

  door_harness h;
  door_context& ctx;
  fake_modem modem;
};

TEST(FindTextNocase, PositionsAsTheTableSays) {
  struct row {
    const char* pattern;
    const char* text;
    int want;
  };
  const row rows[] = {
      {"CONNECT", "CONNECT", 1},     {"CONNECT", "xxconnect", 3},
      {"CONNECT", "", 0},            {"", "CONNECT", 0},
      {"CONNECT", "CONNEC", 0},      {"BUSY", "\r\nbUsY\r\n", 3},
      {"VOICE", "VOICF VOICE", 7},   {"A", "[", 0},  // '[' is not 'a' folded
      {"@", "`", 0},                 {"CONNECT", "CONNECT 2400 CONNECT", 1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(find_text_nocase(r.pattern, r.text), r.want) << r.pattern << " in " << r.text;
  }
}

TEST(FindTextNocase, CountsOnlyTheFirst255Characters) {
  const std::string text = std::string(254, 'x') + "CONNECT";
  EXPECT_EQ(find_text_nocase("CONNECT", text), 0);
  EXPECT_EQ(find_text_nocase("XC", text), 254);
}

struct dial_case {
  const char* number;
  int zone_call;
  const char* command;
};

class DialCommandTest : public DialerTest, public ::testing::WithParamInterface<dial_case> {};

TEST_P(DialCommandTest, ModemReceivesTheDialCommandForAreaAndZone) {
  const dial_case& c = GetParam();
  ctx.verify.dial_number.assign(c.number);
  ctx.verify.zone_call = static_cast<std::uint8_t>(c.zone_call);
  answer(c.command, "\r\nCONNECT 2400\r\n");
  EXPECT_EQ(dial_back(ctx), 1);
  EXPECT_EQ(h.caller.sent, std::string("ATH1\r\nATH0\r\n") + c.command);
  EXPECT_EQ(ctx.config.modem_string.str(), c.command);
  EXPECT_THAT(h.sysop_saw(), HasSubstr(c.command));
}

INSTANTIATE_TEST_SUITE_P(
    FourCases, DialCommandTest,
    ::testing::Values(dial_case{"(714)555-1212", 0, "ATDT~~~5551212\r"},
                      dial_case{"(714)555-1212", 1, "ATDT~~~15551212\r"},
                      dial_case{"(213)555-1212", 0, "ATDT~~~12135551212\r"},
                      dial_case{"(213)555-1212", 1, "ATDT~~~15551212\r"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The dial command under a rules file, for each class of number and each
// kind of template: the modem receives exactly modem_string, the outside
// prefix, the filled-in template and a carriage return.
struct rules_dial_case {
  const char* rules;
  const char* number;
  int long_distance;
  int zone_call;
  const char* command;
};

class RulesDialCommandTest : public DialerTest,
                             public ::testing::WithParamInterface<rules_dial_case> {};

TEST_P(RulesDialCommandTest, ModemReceivesTheCommandTheRulesBuild) {
  const rules_dial_case& c = GetParam();
  std::vector<rules_error> errors;
  const dial_rules rules = dial_rules::parse(c.rules, errors);
  ASSERT_THAT(errors, IsEmpty());
  ctx.verify.dial_number.assign(c.number);
  ctx.verify.long_distance_call = static_cast<std::uint8_t>(c.long_distance);
  ctx.verify.zone_call = static_cast<std::uint8_t>(c.zone_call);
  answer(c.command, "\r\nCONNECT 2400\r\n");
  EXPECT_EQ(dial_back(ctx, rules), 1);
  EXPECT_EQ(h.caller.sent, std::string("ATH1\r\nATH0\r\n") + c.command);
}

constexpr const char* kClassRules =
    "OUTSIDE 9,\r\n"
    "DIAL local {AAA}{EEE}{NNNN}   ; ten digits at home\r\n"
    "DIAL same-area 1{AAA}{EEE}{NNNN}\r\n"
    "DIAL other-area 10288,1{AAA}{EEE}{NNNN}\r\n"
    "DIAL zone *70,1{EEE}{NNNN}\r\n";

INSTANTIATE_TEST_SUITE_P(
    Templates, RulesDialCommandTest,
    ::testing::Values(
        // One template per class, after the outside-line prefix.
        rules_dial_case{kClassRules, "(714)555-1212", 0, 0, "ATDT~~~9,7145551212\r"},
        rules_dial_case{kClassRules, "(714)555-1212", 1, 0, "ATDT~~~9,17145551212\r"},
        rules_dial_case{kClassRules, "(213)555-1212", 1, 0, "ATDT~~~9,10288,12135551212\r"},
        rules_dial_case{kClassRules, "(213)555-1212", 1, 1, "ATDT~~~9,*70,15551212\r"},
        // A local number in another area code is still of class local.
        rules_dial_case{kClassRules, "(213)555-1212", 0, 0, "ATDT~~~9,2135551212\r"},
        // Only an outside line: the fixed form follows it, for each class.
        rules_dial_case{"OUTSIDE 9,", "(714)555-1212", 0, 0, "ATDT~~~9,5551212\r"},
        rules_dial_case{"OUTSIDE 9,", "(714)555-1212", 1, 1, "ATDT~~~9,15551212\r"},
        rules_dial_case{"OUTSIDE 9,", "(213)555-1212", 1, 0, "ATDT~~~9,12135551212\r"},
        rules_dial_case{"OUTSIDE 9,", "(213)555-1212", 1, 1, "ATDT~~~9,15551212\r"},
        // An empty rules file: the fixed form exactly.
        rules_dial_case{"", "(213)555-1212", 1, 0, "ATDT~~~12135551212\r"},
        // Patterns come before classes, the first matching pattern wins, and
        // X stands for any digit.
        rules_dial_case{"DIAL local {EEE}{NNNN}\nDIAL (714)555 {AAA}{EEE}{NNNN}", "(714)555-1212", 0, 0,
                        "ATDT~~~7145551212\r"},
        rules_dial_case{"DIAL local {EEE}{NNNN}\nDIAL (714)555 {AAA}{EEE}{NNNN}", "(714)556-1212", 0, 0,
                        "ATDT~~~5561212\r"},
        rules_dial_case{"DIAL (9XX) 1{AAA}{EEE}{NNNN}\nDIAL (907) 0{AAA}{EEE}{NNNN}", "(907)555-1212", 1, 0,
                        "ATDT~~~19075551212\r"},
        rules_dial_case{"DIAL (714)555-12XX #{NNNN}\nDIAL ALL {EEE}{NNNN}", "(714)555-1299", 0, 0,
                        "ATDT~~~#1299\r"},
        rules_dial_case{"DIAL (714)555-12XX #{NNNN}\nDIAL ALL {EEE}{NNNN}", "(714)555-1300", 0, 0,
                        "ATDT~~~5551300\r"},
        // Keywords and class names in any case.
        rules_dial_case{"dial Same-Area 1{AAA}{EEE}{NNNN}", "(714)555-1212", 1, 0,
                        "ATDT~~~17145551212\r"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(DialerTest, RulesAllowACommandLongerThanModemStringsStorageUpTo40Characters) {
  std::vector<rules_error> errors;
  // 7 + 20 + 11 = 38 characters before the carriage return.
  const std::string pause20 = "9" + std::string(19, ',');
  const dial_rules fits = dial_rules::parse("OUTSIDE " + pause20 + "\nDIAL ALL 1{AAA}{EEE}{NNNN}", errors);
  ctx.verify.long_distance_call = 1;
  answer("ATDT~~~" + pause20 + "17145551212\r", "\r\nCONNECT\r\n");
  EXPECT_EQ(dial_back(ctx, fits), 1);

  // 7 + 23 + 11 = 41: not dialled, the caller left on line.
  h.caller.sent.clear();
  const dial_rules too_long =
      dial_rules::parse("OUTSIDE " + pause20 + ",,,\nDIAL ALL 1{AAA}{EEE}{NNNN}", errors);
  ASSERT_THAT(errors, IsEmpty());
  EXPECT_EQ(dial_back(ctx, too_long), 0);
  EXPECT_EQ(h.caller.sent, "");
  EXPECT_THAT(h.logged_codes(), ElementsAre(706, 707, dial_error::command_too_long));
}

TEST_F(DialerTest, DtrTimelineDropHookOffLogWaitRaiseHangUp) {
  answer("ATDT~~~5551212\r", "\r\nCONNECT 2400\r\n", 5);
  const std::uint64_t t0 = h.clock.ticks();
  EXPECT_EQ(dial_back(ctx), 1);
  const auto& ev = h.caller.dtr_events;
  ASSERT_EQ(ev.size(), 2u);
  // DTR drops before anything is sent; "ATH1\r\n" follows.
  EXPECT_FALSE(ev[0].on);
  EXPECT_EQ(ev[0].tick, t0);
  EXPECT_EQ(ev[0].sent_before, 0u);
  // 9 ticks of set_dtr, then 72 with DTR low, then DTR rises with only
  // "ATH1\r\n" sent.
  EXPECT_TRUE(ev[1].on);
  EXPECT_EQ(ev[1].tick, t0 + 9 + 72);
  EXPECT_EQ(ev[1].sent_before, 6u);
  EXPECT_THAT(h.logged_codes(), ElementsAre(event::drop_to_callback, event::connected));
  EXPECT_EQ(h.caller.sent.substr(6, 6), "ATH0\r\n");
}

TEST_F(DialerTest, WaitsInTicksFromRaiseToDialAndReply) {
  // Carrier after 5 ticks of waiting, connect_wait 2 seconds.
  ctx.config.connect_wait = 2;
  answer("ATDT~~~5551212\r", "\r\nCONNECT 2400\r\n", 5);
  EXPECT_EQ(dial_back(ctx), 1);
  // set_dtr 9 + 72 + set_dtr 9 + 9 after ATH0 + 6 carrier polls (the
  // fake modem acts 5 ticks after the first wait that follows the command)
  // + 2 * 18 connect wait + 18 in the reply reader.
  EXPECT_EQ(h.clock.waited_ticks(), 9u + 72 + 9 + 9 + 6 + 36 + 18);
}

struct reply_case {
  const char* reply;
  int result;
  std::vector<int> codes;
};

class ReplyTest : public DialerTest, public ::testing::WithParamInterface<reply_case> {};

TEST_P(ReplyTest, ResultWordsDecideTheOutcomeAndTheRecord) {
  const reply_case& c = GetParam();
  answer("ATDT~~~5551212\r", c.reply);
  EXPECT_EQ(dial_back(ctx), c.result);
  EXPECT_EQ(h.logged_codes(), c.codes);
  // No further attempt once carrier was seen.
  EXPECT_EQ(h.caller.sent, "ATH1\r\nATH0\r\nATDT~~~5551212\r");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(reply_case{"\r\nconnect 2400\r\n", 1, {706, 707}},
                      reply_case{"\r\nBUSY\r\n\r\nCONNECT 2400\r\n", 1, {706, 707}},
                      reply_case{"\r\nBUSY\r\n", 0, {706, 714}},
                      reply_case{"\r\nVOICE\r\n", 0, {706, 715}},
                      reply_case{"\r\nNO CARRIER\r\n", 0, {706, 716}},
                      reply_case{"", 0, {706, 716}}),
    [](const auto& info) { return "reply" + std::to_string(info.index); });

TEST_F(DialerTest, ReplyIsReadFromTheFirst100Characters) {
  answer("ATDT~~~5551212\r", std::string(100, '.') + "CONNECT");
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_THAT(h.logged_codes(), ElementsAre(706, 716));
}

TEST_F(DialerTest, SilentModemIsWaitedForOnEveryTry) {
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_EQ(h.caller.sent,
            "ATH1\r\nATH0\r\nATDT~~~5551212\rATDT~~~5551212\rATDT~~~5551212\r");
  EXPECT_EQ(h.clock.waited_ticks(), 9u + 72 + 9 + 9 + 3 * 1080);
  EXPECT_EQ(ctx.port.receive_empty(), 1);  // flushed after each attempt
  EXPECT_THAT(h.logged_codes(), ElementsAre(706, event::no_answer));
}

struct failure_word_case {
  const char* reply;
  std::vector<int> codes;
};

class FailureWordTest : public DialerTest,
                        public ::testing::WithParamInterface<failure_word_case> {};

// A Hayes modem reports a failed dial without ever raising carrier: the
// word ends the try at once, and the next try follows without the wait.
TEST_P(FailureWordTest, ResultWordWithoutCarrierEndsTheTryAtOnce) {
  const failure_word_case& c = GetParam();
  for (int i = 0; i < 3; ++i) {
    modem.after("ATDT~~~5551212\r", 3, [&c](fake_line& l) { l.feed(c.reply); });
  }
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_EQ(h.caller.sent,
            "ATH1\r\nATH0\r\nATDT~~~5551212\rATDT~~~5551212\rATDT~~~5551212\r");
  // Each try ends on the poll that finds the word (the fourth).
  EXPECT_EQ(h.clock.waited_ticks(), 9u + 72 + 9 + 9 + 3 * 4);
  EXPECT_EQ(ctx.port.receive_empty(), 1);  // flushed after each attempt
  EXPECT_EQ(h.logged_codes(), c.codes);
}

INSTANTIATE_TEST_SUITE_P(
    Words, FailureWordTest,
    ::testing::Values(failure_word_case{"\r\nBUSY\r\n", {706, 714, 714, 714}},
                      failure_word_case{"\r\nNO CARRIER\r\n", {706, 716}},
                      failure_word_case{"\r\nNO ANSWER\r\n", {706, 716}},
                      failure_word_case{"\r\nNO DIALTONE\r\n", {706, 716}},
                      failure_word_case{"\r\nno dialtone\r\n", {706, 716}},
                      failure_word_case{"ATDT~~~5551212\r\r\nERROR\r\n", {706, 716}}),
    [](const auto& info) { return "word" + std::to_string(info.index); });

TEST_F(DialerTest, WordsFromBeforeTheDialDoNotEndTheTry) {
  // The hang-up's own NO CARRIER is still in the ring when the dial goes out.
  modem.after("ATH0\r\n", 0, [](fake_line& l) { l.feed("\r\nNO CARRIER\r\n\r\nOK\r\n"); });
  answer("ATDT~~~5551212\r", "\r\nCONNECT 2400\r\n", 20);
  EXPECT_EQ(dial_back(ctx), 1);
}

TEST_F(DialerTest, WordsThatAreNotResultsDoNotEndTheTry) {
  // An echo, OK and a longer word that starts like a result word.
  modem.after("ATDT~~~5551212\r", 3, [](fake_line& l) {
    l.feed("ATDT~~~5551212\r\r\nOK\r\nBUSYNESS\r\nNO ANSWERS\r\n");
  });
  ctx.config.num_tries = 1;
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_EQ(h.clock.waited_ticks(), 9u + 72 + 9 + 9 + 1080);
}

TEST_F(DialerTest, ResultWordSplitOverTwoReadsIsStillFound) {
  modem.after("ATDT~~~5551212\r", 3, [this](fake_line& l) {
    l.feed("\r\nNO AN");
    modem.at_tick(h.clock.ticks() + 5, [](fake_line& m) { m.feed("SWER\r\n"); });
  });
  ctx.config.num_tries = 1;
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_EQ(h.clock.waited_ticks(), 9u + 72 + 9 + 9 + 4 + 5);
}

TEST_F(DialerTest, LineWithoutCarrierDetectConnectsOnTheConnectWord) {
  h.caller_line->reports_carrier = false;
  h.caller.hang_up_on_dtr_drop = false;  // the status shows carrier for good
  modem.after("ATDT~~~5551212\r", 3, [](fake_line& l) { l.feed("\r\nNO ANSWER\r\n"); });
  modem.after("ATDT~~~5551212\r", 20, [](fake_line& l) { l.feed("\r\nCONNECT 2400\r\n"); });
  EXPECT_EQ(dial_back(ctx), 1);
  EXPECT_EQ(h.caller.sent, "ATH1\r\nATH0\r\nATDT~~~5551212\rATDT~~~5551212\r");
  EXPECT_THAT(h.logged_codes(), ElementsAre(706, 707));
  EXPECT_FALSE(ctx.port.command_mode());
}

// After a dial-back that found no caller the modem is in command mode:
// the farewell reaches the local screen only.
TEST_F(DialerTest, NothingReachesTheModemAfterAFailedDialBack) {
  ctx.call.local_mode = 0;
  ctx.config.bbs_name.assign("Quorvane");
  modem.after("ATDT~~~5551212\r", 3, [](fake_line& l) { l.feed("\r\nNO ANSWER\r\n"); });
  ctx.config.num_tries = 1;
  EXPECT_EQ(dial_back(ctx), 0);
  const std::string after_dial = h.caller.sent;
  h.caller.carrier(true);  // a modem still showing carrier takes text as commands too
  try {
    put_text(ctx, "\r\nDialvet Door v1.2  \r\nCompile Date - 08/11/90", true, true);
    door_exit(ctx, 0);
  } catch (const door_exit_request& e) {
    EXPECT_EQ(e.code, 0);
  }
  EXPECT_EQ(h.caller.sent, after_dial);
  EXPECT_THAT(h.sysop_saw(), HasSubstr("Compile Date - 08/11/90"));
  EXPECT_THAT(h.sysop_saw(), HasSubstr("Returning to Quorvane."));
}

TEST_F(DialerTest, NoTriesDropsTheCallAndDialsNothing) {
  for (int tries : {0, -1}) {
    ctx.config.num_tries = static_cast<std::int16_t>(tries);
    ctx.config.modem_string.assign("ATDT~~~");
    h.caller.sent.clear();
    EXPECT_EQ(dial_back(ctx), 0);
    EXPECT_EQ(h.caller.sent, "ATH1\r\nATH0\r\n");
  }
  EXPECT_THAT(h.logged_codes(), ElementsAre(706, 716, 706, 716));
  EXPECT_FALSE(h.caller.dtr_events.empty());
}

TEST_F(DialerTest, RingDuringTheAttemptsIsPickedUpAndDropped) {
  // The first attempt gets no carrier; meanwhile the line rings.
  modem.after("ATDT~~~5551212\r", 500, [](fake_line& l) { l.status |= modem_status::ring; });
  modem.after("ATH1\r\n", 0, [](fake_line& l) {
    l.status &= static_cast<std::uint8_t>(~modem_status::ring);
  });
  answer("ATDT~~~5551212\r", "\r\nCONNECT 2400\r\n", 10);
  const std::uint64_t t0 = h.clock.ticks();
  EXPECT_EQ(dial_back(ctx), 1);
  EXPECT_EQ(h.caller.sent,
            "ATH1\r\nATH0\r\nATDT~~~5551212\rATH1\r\nATH0\r\nATDT~~~5551212\r");
  // The pick-up costs 18 + 18 ticks between the attempts; carrier comes
  // on the 11th poll of the second attempt.
  EXPECT_EQ(h.clock.ticks() - t0, 9u + 72 + 9 + 9 + 1080 + 36 + 11 + 18);
}

TEST_F(DialerTest, TrailingEdgeOfARingCountsAsARing) {
  modem.after("ATDT~~~5551212\r", 500, [](fake_line& l) { l.status |= modem_status::trailing_ring; });
  modem.after("ATDT~~~5551212\r", 0, [](fake_line& l) {
    l.status &= static_cast<std::uint8_t>(~modem_status::trailing_ring);
  });
  ctx.config.num_tries = 2;
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_EQ(h.caller.sent,
            "ATH1\r\nATH0\r\nATDT~~~5551212\rATH1\r\nATH0\r\nATDT~~~5551212\r");
}

TEST_F(DialerTest, ConnectWaitZeroReadsAfterTheReadersOwnPause) {
  // The reply arrives 10 ticks after carrier: within the reader's 18.
  modem.after("ATDT~~~5551212\r", 2, [this](fake_line& l) {
    l.carrier(true);
    l.feed("X");  // something is waiting when carrier comes
    modem.at_tick(h.clock.ticks() + 10, [](fake_line& m) { m.feed("\r\nCONNECT 2400\r\n"); });
  });
  EXPECT_EQ(dial_back(ctx), 1);
}

TEST_F(DialerTest, LocalCallConnectsAtOnceWithoutAnything) {
  ctx.call.local_mode = 1;
  EXPECT_EQ(dial_back(ctx), 1);
  EXPECT_THAT(h.caller.sent, IsEmpty());
  EXPECT_TRUE(h.caller.dtr_events.empty());
  EXPECT_THAT(h.logged_codes(), IsEmpty());
}

// A drop-file number with modem command characters where the dial command
// takes digits is never dialled, and the caller is not dropped.
TEST_F(DialerTest, NumberWithNonDigitsIsNeverDialled) {
  for (const char* number : {"(714)555-12;2", "(714)S=1-1212", "(71A)555-1212", "(714)555-1,12", "(714)555-12 2",
                             "(714)555-121", "", "(714)5551212"}) {
    SCOPED_TRACE(number);
    ctx.verify.dial_number.assign(number);
    EXPECT_EQ(dial_back(ctx), 0);
  }
  EXPECT_THAT(h.caller.sent, IsEmpty());
  EXPECT_TRUE(h.caller.dtr_events.empty());
  EXPECT_EQ(ctx.config.modem_string.str(), "ATDT~~~");
  const auto records = h.log_records();
  ASSERT_EQ(records.size(), 8u);
  for (const auto& r : records) {
    EXPECT_EQ(r.substr(17, 2), "ER");
    EXPECT_EQ(std::atoi(r.c_str() + 22), dial_error::unsafe_number);
    EXPECT_EQ(std::string(r.c_str() + 39), "Number not all digits, no dial");
  }
}

TEST_F(DialerTest, ModemStringTooLongForTheNumberIsNotDialled) {
  // 13 characters + "12135551212\r" = 25 > 24.
  ctx.config.modem_string.assign("AT&C1&D2DT~~~");
  ctx.verify.dial_number.assign("(213)555-1212");
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_THAT(h.caller.sent, IsEmpty());
  EXPECT_TRUE(h.caller.dtr_events.empty());
  const auto records = h.log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].substr(17, 2), "ER");
  EXPECT_EQ(std::atoi(records[0].c_str() + 22), dial_error::command_too_long);
  // The same string fits a number of the board's own area (8 characters).
  ctx.verify.dial_number.assign("(714)555-1212");
  answer("AT&C1&D2DT~~~5551212\r", "\r\nCONNECT\r\n");
  EXPECT_EQ(dial_back(ctx), 1);
}

TEST_F(DialerTest, CarrierLossDuringTheDialBackDoesNotEndTheDoor) {
  // The hang-up drops carrier; the sends after it go on.
  EXPECT_EQ(dial_back(ctx), 0);
  EXPECT_THAT(h.caller.sent, HasSubstr("ATH0\r\n"));
}

TEST_F(DialerTest, CarrierLossOutsideTheDialBackEndsTheDoorWith157) {
  ctx.verify.dialback_in_progress = 0;
  try {
    (void)dial_back(ctx);
    FAIL() << "the door went on without carrier";
  } catch (const door_exit_request& e) {
    EXPECT_EQ(e.code, -99);
    EXPECT_EQ(e.code & 0xFF, 157);
  }
  EXPECT_THAT(h.sysop_saw(), HasSubstr("Lost Carrier!"));
  EXPECT_EQ(h.caller.sent, "");
}

TEST_F(DialerTest, ReadModemReplyEmptyRingGivesZeroWithoutWaiting) {
  modem_reply reply;
  reply.assign("old");
  EXPECT_EQ(read_modem_reply(ctx, reply), 0);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(h.clock.waited_ticks(), 0u);
  h.caller.feed(std::string(150, 'x'));
  EXPECT_EQ(read_modem_reply(ctx, reply), 1);
  EXPECT_EQ(reply.size(), 100u);
  EXPECT_EQ(h.clock.waited_ticks(), 18u);
  EXPECT_EQ(read_modem_reply(ctx, reply), 1);  // the 50 left
  EXPECT_EQ(reply.size(), 50u);
}

}  // namespace
}  // namespace dialvet

namespace dialvet {
namespace {

// The hyphen between exchange and line number is not part of the command,
// so whatever stands there is never sent.
TEST_F(DialerTest, CharacterInPlaceOfTheHyphenIsNotSent) {
  ctx.verify.dial_number.assign("(714)555;1212");
  answer("ATDT~~~5551212\r", "\r\nCONNECT 2400\r\n");
  EXPECT_EQ(dial_back(ctx), 1);
  EXPECT_EQ(h.caller.sent, "ATH1\r\nATH0\r\nATDT~~~5551212\r");
}

}  // namespace
}  // namespace dialvet
