// The verification procedure run whole, in-process: every outcome with its
// log events in order, the display files shown, the level written, the door
// record and its flag, and whether DTR drops at sign-off. After each run the
// keyed files are checked for consistency and the caller's user record for
// bytes changed outside its named fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "door/activity_log.h"
#include "door/call_history.h"
#include "door/door_files.h"
#include "runtime/door_context.h"
#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"
#include "tools/kfutil_check.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::bbs_user;
using testing::door_harness;
using testing::make_user_file;
using testing::read_all_records;

// Each display file is written as "[name screen]", and screens_shown looks for these markers in
// this order.
constexpr const char* kScreens[] = {"welcome", "INFO", "NOCALL", "NOLONG", "precal", "pstcal",
                                    "CNGRAT"};

// A caller who answers prompts as they appear: each new occurrence of a
// prompt is answered with the next queued reply, or the fallback.
struct answer_rule {
  // Text searched for in everything the door sent to the caller.
  std::string prompt;
  // Used one per new occurrence of the prompt, front first; once this is empty, the fallback
  // answers every later occurrence.
  std::deque<std::string> replies;
  std::string fallback;
  // Offset in the sent text just past the last answered occurrence, so no occurrence is answered
  // twice.
  std::size_t seen = 0;
};

// One door run on a fresh board: the harness, the two users written to the user file, and the
// prompt rules that act as the caller.
struct verify_run {
  door_harness h;
  // The caller's record in the BBS user file, with stale numbers, so that
  // the numbers the door writes are visible.
  bbs_user user{"JOHN", "PUBLIC", "(000)000-0001", "(000)000-0002", 10};
  // Written before the caller in the user file; expect_files_consistent checks that this record
  // stays exactly as made.
  bbs_user other{"ANNA", "ZED", "(213)555-0001", "", 30};
  std::vector<answer_rule> rules;

  // The default answers press Enter, give the password SECRET and answer ATDT with a connect. With
  // these and the lists written here, the unchanged run reaches the dial and verifies.
  verify_run() {
    for (const char* s : kScreens) h.bbs.write(s, std::string("[") + s + " screen]\r\n");
    h.bbs.write("LOCAL.DAT", "(714)\r\n");
    h.bbs.write("NOCALL.DAT", "9999\r\n");
    h.bbs.write("ZONE.DAT", "9999\r\n");
    answer("To Continue", {}, "\r");
    answer("(y/N) ", {}, "\r");
    answer("(C/R = 1): ", {}, "\r");
    answer("(1-2) ", {}, "\r");
    answer("phone: ", {}, "\r");
    answer("Password: ", {}, "SECRET\r");
    answer("ATDT", {}, "CONNECT 2400\r\n");
  }
  // A prompt that already has a rule gets its replies and fallback replaced in place. A test's
  // answer therefore overrides a default instead of adding a second rule that would also answer.
  // The rule's seen offset is kept.
  void answer(std::string prompt, std::deque<std::string> replies, std::string fallback) {
    for (auto& r : rules) {
      if (r.prompt == prompt) {
        r.replies = std::move(replies);
        r.fallback = std::move(fallback);
        return;
      }
    }
    rules.push_back({std::move(prompt), std::move(replies), std::move(fallback), 0});
  }
  // Stores door records as an earlier run would have left them.
  void door_records_before(const std::vector<door_record>& records) {
    keyfile::posix_file_system fs;
    keyfile::isam_context c(fs);
    keyfile::file_def def = door_file_definition();
    def.base_name = h.bbs.file("DIALVET");
    ASSERT_EQ(keyfile::isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(keyfile::isam_create(c, def), 0);
    std::vector<door_record> buffers = records;
    for (auto& r : buffers) ASSERT_EQ(keyfile::isam_add(c, def.assigned_number, r), 0);
    ASSERT_EQ(keyfile::isam_close_all(c), 0);
  }

  // With with_users false, USERS.DAT and KOVDOS.DAT are not written here. Tests pass false either
  // to leave the board without a user file or after writing their own.
  int run(bool with_users = true) {
    if (with_users) {
      make_user_file(h.bbs.path(), {other, user});
      h.bbs.write("KOVDOS.DAT", user.kovdos());
    }
    // On every advance of the harness clock, each rule looks for its prompt after seen and feeds
    // one reply. Only the first new occurrence per rule is answered on each advance; a second one
    // waits for the next advance.
    h.clock.on_advance([this] {
      for (auto& r : rules) {
        const auto at = h.caller.sent.find(r.prompt, r.seen);
        if (at == std::string::npos) continue;
        r.seen = at + r.prompt.size();
        std::string reply = r.fallback;
        if (!r.replies.empty()) {
          reply = r.replies.front();
          r.replies.pop_front();
        }
        h.caller.feed(reply);
      }
    });
    return h.run();
  }

  // The result follows kScreens order, not the order the screens appeared in.
  std::vector<std::string> screens_shown() const {
    std::vector<std::string> out;
    for (const char* s : kScreens) {
      if (h.caller_saw().find(std::string("[") + s + " screen]") != std::string::npos) out.push_back(s);
    }
    return out;
  }
  user_record caller_record() const {
    // The file holds the other user first and the caller second. Any other record count returns a
    // default record, so the comparison fails instead of reading out of range.
    const auto all = read_all_records<652>(h.bbs.file("USERS"), user_file_definition());
    return all.size() == 2 ? all[1] : user_record{};
  }
  std::vector<door_record> door_records() const {
    return read_all_records<47>(h.bbs.file("DIALVET"), door_file_definition());
  }
  // The caller's record as the save step leaves it.
  user_record saved(std::int16_t level, std::string_view business = "(714)555-3434",
                    std::string_view home = "(714)555-1212") const {
    // Starts from the record as first written and sets only the named fields, so any other byte
    // the door changed shows as a mismatch. The default numbers are the ones the default run
    // writes.
    user_record r = user.record();
    set_user_fields(r, level, business, home);
    return r;
  }
  bool sign_off_dropped_dtr() const {
    // True only when the last DTR change is a drop and the caller also saw the farewell. A drop
    // whose farewell reached only the local screen, as after a failed dial, reads false.
    return !h.caller.dtr_events.empty() && !h.caller.dtr_events.back().on &&
           h.caller_saw().find("Please callback for further access.") != std::string::npos;
  }
  void expect_files_consistent() const {
    // A pair whose .DAT was never made is skipped, so runs that stop before creating DIALVET.DAT
    // still pass.
    for (const char* base : {"USERS", "DIALVET"}) {
      if (!h.bbs.exists(std::string(base) + ".DAT")) continue;
      keyfile::file_def def = std::string(base) == "USERS" ? user_file_definition()
                                                             : door_file_definition();
      def.base_name = h.bbs.file(base);
      EXPECT_THAT(kfutil::check_pair(def).findings, IsEmpty()) << base;
    }
    // The other caller's record is never touched.
    const auto all = read_all_records<652>(h.bbs.file("USERS"), user_file_definition());
    // Empty when no USERS.DAT was made.
    if (!all.empty()) {
      EXPECT_EQ(all[0], other.record());
    }
  }
};

// Narrows the int flag to the byte the door record stores.
door_record record_of(std::string_view name, std::string_view number, int flag) {
  return make_door_record(name, number, static_cast<std::uint8_t>(flag));
}

TEST(VerifyOutcome, LevelAboveMaximumLogsOnlyEntry) {
  verify_run v;
  v.h.door_sys.set(15, "21");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700));
  EXPECT_THAT(v.screens_shown(), IsEmpty());
  EXPECT_EQ(v.caller_record(), v.user.record());
  EXPECT_FALSE(v.h.bbs.exists("DIALVET.DAT"));
  EXPECT_FALSE(v.sign_off_dropped_dtr());
}

TEST(VerifyOutcome, KeyedFilesThatCannotBeOpenedEndWithoutBanner) {
  verify_run v;
  EXPECT_EQ(v.run(false), 0);  // no USERS.DAT
  const auto codes = v.h.logged_codes();
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], 700);
  // Both error records carry the same code. The text from offset 39 of each log record, up to its
  // first NUL, names the step that logged it.
  EXPECT_EQ(codes[1], codes[2]);  // isam_error, twice
  const auto records = v.h.log_records();
  EXPECT_EQ(std::string(records[1].c_str() + 39), "Open_Isam");
  EXPECT_EQ(std::string(records[2].c_str() + 39), "do_callback");
  EXPECT_THAT(v.screens_shown(), ElementsAre("welcome"));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("Sorry, Problem With Data Files\r\n\x07"));
  EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("Dialvet Door v1.2")));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("Returning to Quorvane."));
  // The run ends without any DTR change.
  EXPECT_TRUE(v.h.caller.dtr_events.empty());
}

TEST(VerifyOutcome, AlreadyVerifiedCallerIsToldAndNothingIsWritten) {
  verify_run v;
  v.door_records_before({record_of("JOHN Q PUBLIC", "(714)555-1212", 1)});
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 704));
  EXPECT_THAT(v.screens_shown(), ElementsAre("welcome"));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("You've Already Been Verified!\r\n\r\n\x07"));
  EXPECT_EQ(v.caller_record(), v.user.record());
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-1212", 1)));
  EXPECT_FALSE(v.sign_off_dropped_dtr());  // stay_after cleared
  v.expect_files_consistent();
}

TEST(VerifyOutcome, DropFileNumberOfAnotherCallerIsTurnedAwayBeforeAnyDial) {
  for (const char* stay : {"0", "1"}) {
    verify_run v;
    v.h.config.set(12, stay);
    v.door_records_before({record_of("ANNA ZED", "(714)555-3434", 1)});  // our business number
    EXPECT_EQ(v.run(), 0);
    EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 708));
    EXPECT_THAT(v.screens_shown(), ElementsAre("welcome"));
    EXPECT_THAT(v.h.caller_saw(),
                HasSubstr("One of the Phone Numbers you registered with belongs to\r\n"
                          "another caller!\r\n\r\n\x07"));
    // The refusal comes before any dial command.
    EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("ATDT")));
    EXPECT_EQ(v.caller_record(), v.user.record());
    EXPECT_EQ(v.door_records().size(), 1u);
    EXPECT_EQ(v.sign_off_dropped_dtr(), stay[0] == '1');
    v.expect_files_consistent();
  }
}

TEST(VerifyOutcome, NumberOnNocallListGetsNocallLevelUnverified) {
  verify_run v;
  v.h.bbs.write("NOCALL.DAT", "(000)555\r\n");
  v.h.config.set(12, "0");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 702));
  EXPECT_THAT(v.screens_shown(), ElementsAre("welcome", "INFO", "NOCALL"));
  EXPECT_EQ(v.caller_record(), v.saved(10));  // nocall_lev
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-1212", 0)));
  EXPECT_FALSE(v.sign_off_dropped_dtr());
  v.expect_files_consistent();
}

TEST(VerifyOutcome, ChangedNumbersAreLoggedScreenedAndWritten) {
  verify_run v;
  v.h.bbs.write("NOCALL.DAT", "(213)555-7777\r\n");
  // The two (y/N) answers allow two changes. Field 2 gets the number listed in NOCALL.DAT, and
  // choosing 2 at the C/R prompt makes that field the number screened and stored. That is why the
  // level is the NOCALL one and field 1 holds the second typed number.
  v.answer("(y/N) ", {"y\r", "Y\r"}, "N\r");
  v.answer("(1-2) ", {"2\r", "1\r"}, "\r");
  v.answer("phone: ", {"2135557777\r", "8185550000\r"}, "\r");
  v.answer("(C/R = 1): ", {"2\r"}, "\r");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 711, 710, 702));
  EXPECT_EQ(v.caller_record(), v.saved(10, "(213)555-7777", "(818)555-0000"));
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(213)555-7777", 0)));
  EXPECT_TRUE(v.sign_off_dropped_dtr());  // stay_after 1
  v.expect_files_consistent();
}

TEST(VerifyOutcome, LongDistanceAutoUpgradeStaysOnLine) {
  verify_run v;
  v.h.config.set(10, "0");  // do_ld 0
  v.h.bbs.write("LOCAL.DAT", "(213)\r\n");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 701));
  EXPECT_THAT(v.screens_shown(), ElementsAre("welcome", "INFO", "NOLONG"));
  EXPECT_EQ(v.caller_record(), v.saved(45));  // ld_lev
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-1212", 0)));
  EXPECT_FALSE(v.sign_off_dropped_dtr());  // every flag cleared, stay_after too
  v.expect_files_consistent();
}

TEST(VerifyOutcome, ZoneAutoUpgradeDisconnectsOnlyALongDistanceCall) {
  // Screening is the same both ways; only the LOCAL.DAT choice decides whether DTR drops.
  for (const bool local : {true, false}) {
    verify_run v;
    v.h.config.set(14, "0");  // do_zones 0
    v.h.bbs.write("LOCAL.DAT", local ? "(714)\r\n" : "(213)\r\n");
    v.h.bbs.write("ZONE.DAT", "(714)555\r\n");
    EXPECT_EQ(v.run(), 0);
    EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 717));
    EXPECT_THAT(v.screens_shown(), ElementsAre("welcome", "INFO", "NOLONG"));
    EXPECT_EQ(v.caller_record(), v.saved(45));
    EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-1212", 0)));
    EXPECT_EQ(v.sign_off_dropped_dtr(), !local) << local;
    v.expect_files_consistent();
  }
}

TEST(VerifyOutcome, FailedDialBackWritesNothing) {
  verify_run v;
  // Every dial is answered BUSY.
  v.answer("ATDT", {}, "BUSY\r\n");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 706, 714));
  EXPECT_THAT(v.screens_shown(), ElementsAre("welcome", "INFO", "precal"));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr(" You will be called at (714)555-1212\r\n\r\n"));
  EXPECT_EQ(v.caller_record(), v.user.record());
  EXPECT_THAT(v.door_records(), IsEmpty());
  // The modem is off line: the farewell reaches the local screen only, and
  // DTR still drops at the end.
  EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("Please callback for further access.")));
  EXPECT_THAT(v.h.sysop_saw(), HasSubstr("Please callback for further access."));
  ASSERT_FALSE(v.h.caller.dtr_events.empty());
  EXPECT_FALSE(v.h.caller.dtr_events.back().on);
  v.expect_files_consistent();
}

TEST(VerifyOutcome, FiveWrongPasswordsWriteNothing) {
  verify_run v;
  v.answer("Password: ", {}, "WRONG\r");
  EXPECT_EQ(v.run(), 0);
  // After the first two codes, one code per wrong password follows, five in all.
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 706, 707, 712, 712, 712, 712, 712));
  EXPECT_THAT(v.screens_shown(), ElementsAre("welcome", "INFO", "precal", "pstcal"));
  EXPECT_EQ(v.caller_record(), v.user.record());
  EXPECT_THAT(v.door_records(), IsEmpty());
  EXPECT_TRUE(v.sign_off_dropped_dtr());
  v.expect_files_consistent();
}

TEST(VerifyOutcome, VerifiedCallerGetsNewLevelAndVerifiedDoorRecord) {
  verify_run v;
  // A wrong reply first, then "secret", which differs from the default only in case; the
  // verification still completes.
  v.answer("Password: ", {"WRONG\r"}, "secret\r");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 706, 707, 712, 703));
  EXPECT_THAT(v.screens_shown(),
              ElementsAre("welcome", "INFO", "precal", "pstcal", "CNGRAT"));
  EXPECT_EQ(v.caller_record(), v.saved(50));  // new_lvl
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-1212", 1)));
  EXPECT_TRUE(v.sign_off_dropped_dtr());
  // The dial: DTR down, then up, then the board's own area code dialled
  // with seven digits.
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("ATDT~~~5551212\r"));
  v.expect_files_consistent();
}

TEST(VerifyOutcome, UserRecordThatCannotBeReadIsReported) {
  verify_run v;
  v.h.config.set(10, "0");
  v.h.bbs.write("LOCAL.DAT", "(213)\r\n");
  v.user.first = "SOMEONE";  // KOVDOS names a user the file does not hold
  // The second record is a default bbs_user, and run(false) keeps run from rewriting the file. No
  // user therefore matches KOVDOS.DAT, and that record stays as written.
  make_user_file(v.h.bbs.path(), {v.other, bbs_user{}});
  v.h.bbs.write("KOVDOS.DAT", v.user.kovdos());
  EXPECT_EQ(v.run(false), 0);
  const auto codes = v.h.logged_codes();
  ASSERT_THAT(codes, ElementsAre(700, 701, 101, 713));
  EXPECT_EQ(std::string(v.h.log_records()[2].c_str() + 39), "Read_User");
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("Unable to save caller information!"));
  EXPECT_EQ(read_all_records<652>(v.h.bbs.file("USERS"), user_file_definition())[1],
            bbs_user{}.record());
  EXPECT_THAT(v.door_records(), IsEmpty());
  v.expect_files_consistent();
}

TEST(VerifyOutcome, PriorFailureRetriesAndRewritesItsOwnRecord) {
  verify_run v;
  v.door_records_before({record_of("JOHN Q PUBLIC", "(714)555-9999", 0)});
  // Choosing 2 puts the business number into the rewritten door record in place of the prior
  // number.
  v.answer("(C/R = 1): ", {"2\r"}, "\r");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 705, 706, 707, 703));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("A Prior Verification Failed. Trying Again.\r\n\r\n"));
  EXPECT_EQ(v.caller_record(), v.saved(50));
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-3434", 1)));
  v.expect_files_consistent();
}

TEST(VerifyOutcome, RetryKeepingItsOwnNumberIsNotAnotherCallersNumber) {
  verify_run v;
  // The stored number belongs to the caller's own record under the caller's name, so the search
  // for another owner does not match it.
  v.door_records_before({record_of("JOHN Q PUBLIC", "(714)555-1212", 0)});
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 705, 706, 707, 703));
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-1212", 1)));
  v.expect_files_consistent();
}

TEST(VerifyOutcome, TypedNumberOfAnotherCallerIsTurnedAwayInsteadOfVerifyingTwoCallers) {
  verify_run v;
  v.door_records_before({record_of("ANNA ZED", "(213)555-0001", 1)});
  v.answer("(y/N) ", {"Y\r"}, "\r");
  v.answer("(1-2) ", {"1\r"}, "\r");
  v.answer("phone: ", {"2135550001\r"}, "\r");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 710, 708));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("another caller!\r\n"));
  EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("ATDT")));
  EXPECT_EQ(v.caller_record(), v.user.record());
  EXPECT_EQ(v.door_records().size(), 1u);
  v.expect_files_consistent();
}

TEST(VerifyOutcome, LocalCallSkipsTheDialAndItsRecords) {
  verify_run v;
  // The sysop keys below are consumed in order, so their sequence must match the prompts the local
  // screen shows.
  v.h.local_call();
  v.h.config.set(12, "0");
  v.h.sysop.when("To Continue", "\r");  // welcome
  v.h.sysop.when("(y/N) ", "\r");
  v.h.sysop.when("(C/R = 1): ", "\r");
  v.h.sysop.when("To Continue", "\r");  // precal's own prompt
  v.h.sysop.when("Password: ", "SECRET\r");
  v.h.sysop.when("To Continue", "\r");  // CNGRAT
  v.h.bbs.write("INFO", "");            // keep the key script short: no INFO screen
  // INFO, precal and pstcal are removed, so the sysop script needs answers only for the screens
  // that remain.
  std::remove(v.h.bbs.file("INFO").c_str());
  std::remove(v.h.bbs.file("precal").c_str());
  std::remove(v.h.bbs.file("pstcal").c_str());
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 703));
  EXPECT_EQ(v.caller_record(), v.saved(50));
  EXPECT_THAT(v.door_records(), ElementsAre(record_of("JOHN Q PUBLIC", "(714)555-1212", 1)));
  // The serial side is never started on a local call.
  EXPECT_FALSE(v.h.caller.started);
  v.expect_files_consistent();
}

// A door file whose index turns out inconsistent stops the run through the
// keyed-file manager's fatal stop: the message on the sysop's screen, the
// code logged as "Fatal", nothing more written, the screen and the port
// given back, exit code 1.
TEST(VerifyOutcome, InconsistentDoorIndexStopsWithCode1AndNoFarewell) {
  verify_run v;
  v.door_records_before({record_of("JOHN Q PUBLIC", "(714)555-1212", 0)});
  // The root node of "user_idx" (member 0, root position at header offset
  // 40) claims to belong to member 1.
  std::string idx = v.h.bbs.read("DIALVET.IDX");
  ASSERT_GE(idx.size(), 64u);
  const auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(idx[i]));
  };
  const std::uint32_t root = byte(40) | byte(41) << 8 | byte(42) << 16 | byte(43) << 24;
  ASSERT_GT(root, 0u);
  ASSERT_LT(root + 13, idx.size());
  idx[root + 13] = 1;
  v.h.bbs.write("DIALVET.IDX", idx);
  // Kept to show that the stopped run writes nothing to DIALVET.DAT.
  const std::string dat_before = v.h.bbs.read("DIALVET.DAT");

  EXPECT_EQ(v.run(), 1);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 231));
  const auto records = v.h.log_records();
  ASSERT_EQ(records.size(), 2u);
  // Characters 17 and 18 of this record read "ER"; the hours refusal below reads "DR" there.
  EXPECT_EQ(records[1].substr(17, 2), "ER");
  EXPECT_EQ(std::string(records[1].c_str() + 39), "Fatal");
  EXPECT_THAT(v.h.sysop_saw(),
              HasSubstr("\nKestrix fatal error #231.\n" + std::string(14, '\x07')));
  EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("Dialvet Door v1.2")));
  EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("Returning to")));
  EXPECT_TRUE(v.h.caller.dtr_events.empty());  // no disconnect
  EXPECT_FALSE(v.h.sysop.in_door_mode);         // screen given back
  // Every entry into door mode on the sysop screen is matched by a leave.
  EXPECT_EQ(v.h.sysop.left, v.h.sysop.entered);
  EXPECT_TRUE(v.h.caller.stopped);              // port closed
  EXPECT_EQ(v.h.bbs.read("DIALVET.DAT"), dat_before);
  EXPECT_EQ(v.caller_record(), v.user.record());
}


// The sysop's rules file (DIALVET.RUL beside DIALVET.CNF).

// What a run leaves that the rules file must not change when it is absent
// or says nothing: every byte to the modem, the DTR changes, the caller log.
struct run_trace {
  std::string modem;
  std::vector<std::pair<bool, std::uint64_t>> dtr;
  std::string caller_log;
  int code = -1;
  // The defaulted comparison checks every field, so any changed modem byte, DTR change, DTR tick
  // or log byte breaks equality.
  bool operator==(const run_trace&) const = default;
};

template <typename Setup>
run_trace trace_run(Setup setup, const char* rules) {
  // Each call builds a fresh board, so the runs of one scenario share nothing. A null rules
  // pointer writes no DIALVET.RUL.
  verify_run v;
  setup(v);
  if (rules != nullptr) v.h.bbs.write("DIALVET.RUL", rules);
  run_trace t;
  t.code = v.run();
  t.modem = v.h.caller.sent;
  for (const auto& e : v.h.caller.dtr_events) t.dtr.emplace_back(e.on, e.tick);
  t.caller_log = v.h.bbs.read("CALLER");
  return t;
}

TEST(DialRulesInDoor, NoRulesFileAndAnEmptyOneLeaveModemBytesAndCallerLogAsBefore) {
  using setup_fn = void (*)(verify_run&);
  const std::pair<const char*, setup_fn> scenarios[] = {
      {"verified", [](verify_run& v) { v.answer("Password: ", {"WRONG\r"}, "SECRET\r"); }},
      {"busy", [](verify_run& v) { v.answer("ATDT", {}, "BUSY\r\n"); }},
      {"long distance dialled",
       [](verify_run& v) { v.h.bbs.write("LOCAL.DAT", "(213)\r\n"); }},
      {"other area zone",
       [](verify_run& v) {
         v.h.door_sys.set(12, "(213)555-1212");
         v.h.bbs.write("ZONE.DAT", "(213)\r\n");
       }},
      {"long distance upgrade",
       [](verify_run& v) {
         v.h.config.set(10, "0");
         v.h.bbs.write("LOCAL.DAT", "(213)\r\n");
       }},
      {"other caller's number",
       [](verify_run& v) { v.door_records_before({record_of("ANNA ZED", "(714)555-3434", 1)}); }},
      // Another user's number is not looked for without the rule.
      {"user file number", [](verify_run& v) { v.other.home = "(714)555-1212"; }},
  };
  for (const auto& [name, setup] : scenarios) {
    const run_trace without = trace_run(setup, nullptr);
    // A run that sent nothing would make the comparisons below trivially equal.
    EXPECT_FALSE(without.modem.empty()) << name;
    // An empty file and one holding only a comment and blank lines must both trace exactly like no
    // file.
    EXPECT_EQ(trace_run(setup, ""), without) << name;
    EXPECT_EQ(trace_run(setup, "; nothing but a comment\r\n\r\n"), without) << name;
  }
}

TEST(DialRulesInDoor, OutsideLinePrefixAndTenDigitLocalRuleReachTheModem) {
  verify_run v;
  v.h.bbs.write("DIALVET.RUL",
                "OUTSIDE 9,\r\nDIAL local {AAA}{EEE}{NNNN}\r\nDIAL other-area 1{AAA}{EEE}{NNNN}\r\n");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 706, 707, 703));
  // ATH0 goes first. The OUTSIDE prefix "9," comes before the ten digits that the local template
  // builds from area, exchange and number.
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("ATH0\r\nATDT~~~9,7145551212\r"));
  EXPECT_EQ(v.caller_record(), v.saved(50));
}

TEST(DialRulesInDoor, CallOutsideTheHoursDialsNothingTellsWhenAndLogsItsRecord) {
  ::setenv("TZ", "UTC0", 1);  // the harness's clock starts on a Sunday, 01:46
  ::tzset();
  verify_run v;
  // From the Sunday 01:46 start, the next window of a Monday-to-Friday 08:00 rule opens Monday at
  // 08:00, which is what the caller is told.
  v.h.bbs.write("DIALVET.RUL", "HOURS local MON-FRI 08:00-21:00\r\n");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 725));
  const auto records = v.h.log_records();
  EXPECT_EQ(std::string(records[1].c_str() + 39), "Outside Call-Back Hours");
  EXPECT_EQ(records[1].substr(17, 2), "DR");
  EXPECT_THAT(v.h.caller_saw(),
              HasSubstr("Call-backs to your number are made only at certain hours.\r\n\x07"));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("Please call again on Monday at 08:00.\r\n"));
  EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("ATDT")));
  EXPECT_THAT(v.screens_shown(), ElementsAre("welcome", "INFO"));
  EXPECT_EQ(v.caller_record(), v.user.record());
  EXPECT_THAT(v.door_records(), IsEmpty());
  v.expect_files_consistent();

  // Inside the hours of another class the same rules dial at once.
  verify_run w;
  // The same hours for the other-area class leave this local number unheld.
  w.h.bbs.write("DIALVET.RUL", "HOURS other-area MON-FRI 08:00-21:00\r\n");
  EXPECT_EQ(w.run(), 0);
  EXPECT_THAT(w.h.logged_codes(), ElementsAre(700, 706, 707, 703));
}

TEST(DialRulesInDoor, NumberOfAnotherBbsUserIsTurnedAwayWithItsOwnRecord) {
  // Only the identical text counts as the same number: a number one digit off, or one with a
  // space, is dialled.
  for (const char* registered : {"(714)555-1212", "(714)555-1213", "(714) 555-1212"}) {
    verify_run v;
    v.other.business = registered;
    v.h.bbs.write("DIALVET.RUL", "USERFILE REFUSE\r\n");
    EXPECT_EQ(v.run(), 0);
    const bool same = std::string(registered) == "(714)555-1212";
    if (same) {
      EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 726));
      EXPECT_THAT(v.h.caller_saw(), HasSubstr("another caller!\r\n"));
      EXPECT_THAT(v.h.caller_saw(), Not(HasSubstr("ATDT")));
      EXPECT_EQ(v.caller_record(), v.user.record());
      EXPECT_THAT(v.door_records(), IsEmpty());
    } else {
      EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 706, 707, 703)) << registered;
    }
    v.expect_files_consistent();
  }
  // The caller's own record holding the number is not another user's.
  verify_run own;
  // The caller's own home field holding the number is not refused.
  own.user.home = "(714)555-1212";
  own.h.bbs.write("DIALVET.RUL", "USERFILE REFUSE\r\n");
  EXPECT_EQ(own.run(), 0);
  EXPECT_THAT(own.h.logged_codes(), ElementsAre(700, 706, 707, 703));
}

TEST(DialRulesInDoor, RulesFileLineInErrorIsLoggedAndLeftOut) {
  verify_run v;
  v.h.bbs.write("DIALVET.RUL", "OUTSIDE 9,\r\nDIAL local {AAA}{EEE}{NNNN};S7=1\r\nDIAL zone S7=1\r\n");
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 727, 706, 707, 703));
  EXPECT_EQ(std::string(v.h.log_records()[1].c_str() + 39), "Rules_File");
  EXPECT_THAT(v.h.sysop_saw(), HasSubstr("DIALVET.RUL, line 3: template may hold only"));
  EXPECT_THAT(v.h.caller_saw(), HasSubstr("ATDT~~~9,7145551212\r"));
}


// The verification history (DIALVET.HIS): one line per run, as the run went.
std::vector<history_entry> history_of(const verify_run& v) {
  std::vector<history_entry> out;
  const std::string all = v.h.bbs.read("DIALVET.HIS");
  // Splits on '\n'. A last line without one is parsed too, and a trailing newline ends the loop
  // because pos reaches the size. A line that fails to parse, a blank one included, fails the
  // test.
  std::size_t pos = 0;
  while (pos < all.size()) {
    const std::size_t end = all.find('\n', pos);
    std::string error;
    auto e = parse_history_line(all.substr(pos, end - pos), error);
    EXPECT_TRUE(e) << error;
    if (e) out.push_back(*e);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

TEST(VerificationHistory, EachRunAppendsOneLineThatTellsHowItWent) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  verify_run v;
  v.answer("Password: ", {"WRONG\r"}, "SECRET\r");
  EXPECT_EQ(v.run(), 0);
  auto h = history_of(v);
  ASSERT_EQ(h.size(), 1u);
  // The harness clock's start time, read in UTC.
  EXPECT_EQ(h[0].time, "2001-09-09T01:46:40+00:00");
  EXPECT_EQ(h[0].node, 1);  // DOOR.SYS line 4
  EXPECT_EQ(h[0].caller, "JOHN Q PUBLIC");
  EXPECT_EQ(h[0].home_before, "(714)555-1212");
  EXPECT_EQ(h[0].number, "(714)555-1212");
  EXPECT_EQ(h[0].number_class, "local");
  EXPECT_EQ(h[0].screening, "passed");
  ASSERT_EQ(h[0].dials.size(), 1u);
  EXPECT_EQ(h[0].dials[0].result, "connect");
  // Two tries: the wrong reply, then the right one.
  EXPECT_EQ(h[0].password_tries, 2);
  EXPECT_EQ(h[0].outcome, "verified");
  EXPECT_GT(h[0].seconds, 0);
  // Neither password reply is written to the history.
  EXPECT_THAT(v.h.bbs.read("DIALVET.HIS"), Not(HasSubstr("SECRET")));
  EXPECT_THAT(v.h.bbs.read("DIALVET.HIS"), Not(HasSubstr("WRONG")));

  // A second run on the same board: a busy line, appended.
  v.answer("ATDT", {}, "BUSY\r\n");
  // The second run calls h.run directly, so the first run's clock hook and files stay, and
  // DIALVET.HIS gains a second line.
  v.h.bbs.write("DOOR.SYS", v.h.door_sys.text());
  v.h.door_sys.set(10, "ANNA ZED");
  v.h.bbs.write("KOVDOS.DAT", v.other.kovdos());
  v.h.door_sys.set(12, "(714)555-7777");
  v.h.door_sys.set(13, "");
  EXPECT_EQ(v.h.run(), 0);
  h = history_of(v);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].caller, "ANNA ZED");
  ASSERT_EQ(h[1].dials.size(), 1u);
  EXPECT_EQ(h[1].dials[0].result, "busy");
  EXPECT_EQ(h[1].outcome, "busy");
  // No password is asked after a busy line.
  EXPECT_EQ(h[1].password_tries, 0);
}

TEST(VerificationHistory, EachDialAttemptIsKeptWithTheModemsWord) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  verify_run v;  // three tries
  // No carrier returns after the DTR drop, so each dial ends on the modem's reply word.
  v.h.caller.hang_up_on_dtr_drop = true;  // no carrier comes back
  v.answer("ATDT", {"NO ANSWER\r\n", "BUSY\r\n"}, "NO DIALTONE\r\n");
  EXPECT_EQ(v.run(), 0);
  const auto h = history_of(v);
  ASSERT_EQ(h.size(), 1u);
  ASSERT_EQ(h[0].dials.size(), 3u);
  EXPECT_EQ(h[0].dials[0].result, "no-answer");
  EXPECT_EQ(h[0].dials[1].result, "busy");
  EXPECT_EQ(h[0].dials[2].result, "no-dialtone");
  EXPECT_LE(h[0].dials[0].time, h[0].dials[2].time);
  // Each dial must finish in under ten seconds.
  for (const auto& d : h[0].dials) EXPECT_LT(d.seconds, 10) << d.result;  // no dead wait
  EXPECT_EQ(h[0].outcome, "no-connect");
}

TEST(VerificationHistory, OutcomeNamesTheRuleOrFailureThatEndedTheRun) {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  struct row {
    const char* name;
    void (*setup)(verify_run&);
    const char* screening;
    const char* outcome;
  };
  // Each row runs on a fresh board. Screening names the rule that decided the number; outcome
  // names how the run ended.
  const row rows[] = {
      {"nocall", [](verify_run& v) { v.h.bbs.write("NOCALL.DAT", "(714)\r\n"); }, "nocall", "nocall"},
      {"long distance upgrade",
       [](verify_run& v) {
         v.h.config.set(10, "0");
         v.h.bbs.write("LOCAL.DAT", "(213)\r\n");
       },
       "long-distance", "long-distance"},
      {"other caller",
       [](verify_run& v) { v.door_records_before({record_of("ANNA ZED", "(714)555-3434", 1)}); },
       "other-caller", "other-caller"},
      {"hours", [](verify_run& v) { v.h.bbs.write("DIALVET.RUL", "HOURS ALL MON 08:00-09:00\r\n"); },
       "hours", "hours"},
      {"wrong passwords", [](verify_run& v) { v.answer("Password: ", {}, "WRONG\r"); }, "passed",
       "wrong-password"},
      {"voice", [](verify_run& v) { v.answer("ATDT", {}, "VOICE\r\n"); }, "passed", "voice"},
      {"no result word", [](verify_run& v) { v.answer("ATDT", {}, "NO CARRIER\r\n"); }, "passed",
       "no-connect"},
  };
  for (const row& r : rows) {
    verify_run v;
    r.setup(v);
    EXPECT_EQ(v.run(), 0) << r.name;
    const auto h = history_of(v);
    ASSERT_EQ(h.size(), 1u) << r.name;
    EXPECT_EQ(h[0].screening, r.screening) << r.name;
    EXPECT_EQ(h[0].outcome, r.outcome) << r.name;
  }
  // Files that cannot be opened: the run ends inside the procedure.
  verify_run broken;
  // Without a user file the run still appends exactly one line, with outcome "error".
  EXPECT_EQ(broken.run(false), 0);
  const auto h = history_of(broken);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].outcome, "error");
}


TEST(DialRulesInDoor, LocalCallIsNeverHeldBackByTheHours) {
  ::setenv("TZ", "UTC0", 1);  // Sunday 01:46: outside the hours below
  ::tzset();
  verify_run v;
  v.h.local_call();
  v.h.config.set(12, "0");
  // An hours rule for every class, which the Sunday 01:46 clock falls outside.
  v.h.bbs.write("DIALVET.RUL", "HOURS ALL MON 08:00-09:00\r\n");
  v.h.sysop.when("To Continue", "\r");  // welcome
  v.h.sysop.when("(y/N) ", "\r");
  v.h.sysop.when("(C/R = 1): ", "\r");
  v.h.sysop.when("To Continue", "\r");  // precal's own prompt
  v.h.sysop.when("Password: ", "SECRET\r");
  v.h.sysop.when("To Continue", "\r");  // CNGRAT
  std::remove(v.h.bbs.file("INFO").c_str());
  std::remove(v.h.bbs.file("precal").c_str());
  std::remove(v.h.bbs.file("pstcal").c_str());
  EXPECT_EQ(v.run(), 0);
  EXPECT_THAT(v.h.logged_codes(), ElementsAre(700, 703));
  const auto h = history_of(v);
  ASSERT_EQ(h.size(), 1u);
  ASSERT_EQ(h[0].dials.size(), 1u);
  // The local call records one dial entry, with result "local".
  EXPECT_EQ(h[0].dials[0].result, "local");
  EXPECT_EQ(h[0].outcome, "verified");
}

}  // namespace
}  // namespace dialvet
