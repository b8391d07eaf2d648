// The door's keyed files: definitions, opening and creating, door records,
// and the user record changed only in its named fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "door/door_files.h"
#include "keyfile/isam.h"
#include "runtime/door_context.h"
#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"
#include "tests/support/door_steps.h"
#include "tools/kfutil_check.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::bbs_user;
using testing::door_harness;
using testing::make_user_file;
using testing::read_all_records;
using testing::run_steps;
using testing::steps_returned;

// One expected key segment: byte offset in the record, length and key mode.
struct seg {
  int offset, length, mode;
};

// Every index the door defines has key type 0, the null-key flag set with a blank as null-key
// character, and segments compared in order.
void expect_index(const keyfile::index_def& d, const char* name, int key_length, int dups,
                  std::vector<seg> segs) {
  EXPECT_EQ(d.index_name, name);
  EXPECT_EQ(d.key_length, key_length) << name;
  EXPECT_EQ(d.key_type, 0) << name;
  EXPECT_EQ(d.duplicates, dups) << name;
  EXPECT_EQ(d.null_key_flag, 1) << name;
  EXPECT_EQ(d.null_key_char, 0x20) << name;
  ASSERT_EQ(d.segments.size(), segs.size()) << name;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    EXPECT_EQ(d.segments[i].offset, segs[i].offset) << name << i;
    EXPECT_EQ(d.segments[i].length, segs[i].length) << name << i;
    EXPECT_EQ(d.segments[i].mode, segs[i].mode) << name << i;
  }
}

// Both definitions set wanted_number to -1 (the tests later use assigned_number after opening),
// grow data and index by 4096 bytes and define two indexes each.
TEST(DoorFileDefinitions, HoldTheValuesTheBbsFilesNeed) {
  const keyfile::file_def u = user_file_definition();
  const keyfile::file_def d = door_file_definition();
  for (const auto* f : {&u, &d}) {
    EXPECT_EQ(f->wanted_number, -1);
    EXPECT_EQ(f->data_extension, 4096);
    EXPECT_EQ(f->data_mode, 2);
    EXPECT_EQ(f->index_extension, 4096);
    EXPECT_EQ(f->index_mode, 2);
    EXPECT_EQ(f->index_count(), 2);
  }
  EXPECT_EQ(u.record_length, 652);
  EXPECT_EQ(u.first_field, "first");
  EXPECT_EQ(u.last_field, "fmes");
  // user_index is unique, keyed on bytes 16-31 then 0-15; level_index allows duplicates and begins
  // with the two level bytes at 128, the ones set_user_fields writes.
  expect_index(u.index_defs[0], "user_index", 32, 0, {{16, 16, 0}, {0, 16, 0}});
  expect_index(u.index_defs[1], "level_index", 22, 1, {{128, 2, 24}, {16, 16, 0}});
  EXPECT_EQ(d.record_length, 47);
  EXPECT_EQ(d.first_field, "useridx");
  EXPECT_EQ(d.last_field, "phone");
  // A 47-byte door record: name at 0-31, number at 32-45, the flag at 46; both indexes are unique.
  expect_index(d.index_defs[0], "user_idx", 32, 0, {{0, 32, 0}});
  expect_index(d.index_defs[1], "phone_idx", 14, 0, {{32, 14, 0}});
}

// make_door_record puts the name from byte 0, the number from byte 32 and the flag at 46, and
// leaves every other byte zero.
TEST(DoorRecord, NameNumberAndFlagInTheirPlaces) {
  const door_record r = make_door_record("JOHN Q PUBLIC", "(714)555-1212", 1);
  door_record want{};
  const std::string name = "JOHN Q PUBLIC", number = "(714)555-1212";
  std::copy(name.begin(), name.end(), want.begin());
  std::copy(number.begin(), number.end(), want.begin() + 32);
  want[46] = 1;
  EXPECT_EQ(r, want);
  // A 32-character name fills its field without terminator.
  const door_record full = make_door_record(std::string(32, 'N'), "(714)555-1212", 0);
  // The name stops at byte 31 with no terminator, the number starts at 32 and byte 45 stays zero
  // after the 13-character number.
  EXPECT_EQ(full[31], 'N');
  EXPECT_EQ(full[32], '(');
  EXPECT_EQ(full[45], 0);
}

// set_user_fields writes the level as two bytes, low byte first, at 128, the second argument at
// 105 and the third at 91, each cut to 13 bytes and followed by one zero byte; nothing else
// changes.
TEST(UserRecord, OnlyLevelAndNumbersChangeAndLongNumbersAreCut) {
  const user_record before = bbs_user{}.record();
  user_record r = before;
  set_user_fields(r, 45, "(213)555-0000", "(818)555-12345678");
  user_record want = before;
  want[128] = 45;
  want[129] = 0;
  const std::string b = "(213)555-0000", h = "(818)555-1234";  // cut to 13
  for (std::size_t i = 0; i < 13; ++i) want[105 + i] = static_cast<std::uint8_t>(b[i]);
  want[118] = 0;
  for (std::size_t i = 0; i < 13; ++i) want[91 + i] = static_cast<std::uint8_t>(h[i]);
  want[104] = 0;
  EXPECT_EQ(r, want);
  // -2 becomes 0xFE 0xFF; "" writes just a zero at 105, and "(1)" writes three bytes and a zero at
  // 94, leaving the old bytes past each zero.
  set_user_fields(r, -2, "", "(1)");
  EXPECT_EQ(r[128], 0xFE);
  EXPECT_EQ(r[129], 0xFF);
  EXPECT_EQ(r[105], 0);
  EXPECT_EQ(r[106], want[106]);  // bytes after the zero byte stay
  EXPECT_EQ(r[94], 0);
  EXPECT_EQ(r[95], want[95]);
}

// A remote call whose BBS main directory holds the user file.
struct DoorFiles : ::testing::Test {
  door_harness h;
  bbs_user caller;  // the drop file's caller is JOHN Q PUBLIC

  // Three users with the caller in the middle, so a rewrite of the wrong record would show;
  // KOVDOS.DAT names the caller for read_user_record.
  void SetUp() override {
    make_user_file(h.bbs.path(), {bbs_user{"ANNA", "ZED", "(213)555-0001", "", 30}, caller,
                                  bbs_user{"BOB", "ABLE", "(213)555-0002", "", 5}});
    h.bbs.write("KOVDOS.DAT", caller.kovdos());
  }
  // Points a definition at a base name inside the scratch directory.
  keyfile::file_def pair(keyfile::file_def def, const char* base) {
    def.base_name = h.bbs.file(base);
    return def;
  }
  // Runs the pair checker on the user file and on the door file; any finding fails the test.
  void expect_consistent() {
    for (auto def : {pair(user_file_definition(), "USERS"), pair(door_file_definition(), "DIALVET")}) {
      const kfutil::check_report rep = kfutil::check_pair(def);
      EXPECT_THAT(rep.findings, IsEmpty()) << def.base_name;
    }
  }
};

// The first open creates DIALVET.DAT and .IDX; lookups on the empty file all return 101, and
// nothing is logged.
TEST_F(DoorFiles, FirstRunCreatesTheDoorFileAndFindsNothing) {
  int find = -1, home = -1, business = -1, opened = -1;
  const int code = run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    opened = f.open_door_files();
    find = f.find_door_record();
    home = f.find_phone_owner(ctx.call.home_phone.view());
    business = f.find_phone_owner(ctx.call.business_phone.view());
    EXPECT_EQ(f.close_all(), 0);
  });
  EXPECT_EQ(code, steps_returned);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(find, 101);
  EXPECT_EQ(home, 101);
  EXPECT_EQ(business, 101);
  EXPECT_TRUE(h.bbs.exists("DIALVET.DAT"));
  EXPECT_TRUE(h.bbs.exists("DIALVET.IDX"));
  EXPECT_TRUE(h.logged_codes().empty());
  expect_consistent();
}

// A 32-character name is stored and found back byte for byte; found_record_is_callers tells the
// record found for a number apart from one holding another caller's name.
TEST_F(DoorFiles, StoredRecordIsFoundByNameAndByNumberAndANumberServesOneCaller) {
  int second_add = -1;
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    ASSERT_EQ(f.open_door_files(), 0);
    ctx.call.caller_name.assign(std::string(32, 'Q'));  // a name filling the field
    ctx.verify.dial_number.assign("(714)555-1212");
    ctx.verify.caller_verified = 1;
    EXPECT_EQ(f.store_door_record(), 0);
    EXPECT_EQ(f.find_door_record(), 0);
    EXPECT_EQ(f.found_door_record(), make_door_record(std::string(32, 'Q'), "(714)555-1212", 1));
    EXPECT_EQ(f.find_phone_owner("(714)555-1212"), 0);
    EXPECT_TRUE(f.found_record_is_callers());
    // Another caller with the same number: the number index refuses it.
    ctx.call.caller_name.assign("SOMEONE ELSE");
    EXPECT_EQ(f.find_phone_owner("(714)555-1212"), 0);
    EXPECT_FALSE(f.found_record_is_callers());
    // The number index is unique, so this store fails and the file keeps one record.
    second_add = f.store_door_record();
    EXPECT_EQ(f.find_door_record(), 101);
  });
  EXPECT_NE(second_add, 0);
  const auto records = read_all_records<47>(h.bbs.file("DIALVET"), door_file_definition());
  ASSERT_EQ(records.size(), 1u);
  expect_consistent();
}

// A retry in verified mode rewrites the caller's one record: the old number is no longer found,
// the new one is, with flag 1, and the file still holds a single record.
TEST_F(DoorFiles, RetryRewritesTheCallersRecordWithTheNewNumber) {
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    ASSERT_EQ(f.open_door_files(), 0);
    ctx.verify.dial_number.assign("(714)555-1212");
    ASSERT_EQ(f.store_door_record(), 0);
    ASSERT_EQ(f.close_all(), 0);
  });
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    ASSERT_EQ(f.open_door_files(), 0);
    ASSERT_EQ(f.find_door_record(), 0);
    ctx.verify.retry_mode = 1;
    ctx.verify.caller_verified = 1;
    ctx.verify.dial_number.assign("(714)555-3434");
    EXPECT_EQ(f.store_door_record(), 0);
    EXPECT_EQ(f.find_phone_owner("(714)555-1212"), 101);
    EXPECT_EQ(f.find_phone_owner("(714)555-3434"), 0);
    EXPECT_EQ(f.found_door_record()[46], 1);
    ASSERT_EQ(f.close_all(), 0);
  });
  const auto records = read_all_records<47>(h.bbs.file("DIALVET"), door_file_definition());
  ASSERT_EQ(records.size(), 1u);
  expect_consistent();
}

// read_user_record finds the caller through KOVDOS.DAT and keeps a copy; the update changes only
// the set_user_fields bytes, and the neighbours stay as written.
TEST_F(DoorFiles, UserRecordIsReadThroughKovdosAndRewrittenInItsFieldsOnly) {
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    ASSERT_EQ(f.open_door_files(), 0);
    ASSERT_EQ(f.read_user_record(), 0);
    EXPECT_EQ(f.user_copy(), caller.record());
    ASSERT_EQ(f.update_user_record(50, "(213)555-9999", "(714)555-1212"), 0);
    ASSERT_EQ(f.close_all(), 0);
  });
  user_record want = caller.record();
  set_user_fields(want, 50, "(213)555-9999", "(714)555-1212");
  const auto records = read_all_records<652>(h.bbs.file("USERS"), user_file_definition());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (bbs_user{"ANNA", "ZED", "(213)555-0001", "", 30}.record()));
  EXPECT_EQ(records[1], want);
  EXPECT_EQ(records[2], (bbs_user{"BOB", "ABLE", "(213)555-0002", "", 5}.record()));
  expect_consistent();
  // The level index now puts the caller first (highest level first).
  keyfile::posix_file_system fs;
  keyfile::isam_context c(fs);
  auto def = pair(user_file_definition(), "USERS");
  ASSERT_EQ(keyfile::isam_init(c, 6, 7, 4), 0);
  ASSERT_EQ(keyfile::isam_open(c, def), 0);
  user_record first{};
  // assigned_number + 2 is used with isam_first to walk level_index; level 50 beats the others' 30
  // and 5, so the caller comes first.
  ASSERT_EQ(keyfile::isam_first(c, def.assigned_number + 2, first), 0);
  EXPECT_EQ(first, want);
  (void)keyfile::isam_close_all(c);
}

// A KOVDOS.DAT naming no user makes read_user_record return 1 with isam_error 101; without the
// file it also returns 1.
TEST_F(DoorFiles, MissingKovdosOrUnknownUserCannotBeRead) {
  h.bbs.write("KOVDOS.DAT", bbs_user{"NOBODY", "HERE"}.kovdos());
  int unknown = -1, missing = -1, unknown_error = -1;
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    ASSERT_EQ(f.open_door_files(), 0);
    unknown = f.read_user_record();
    unknown_error = f.isam_error();
    std::remove(h.bbs.file("KOVDOS.DAT").c_str());
    missing = f.read_user_record();
  });
  EXPECT_EQ(unknown, 1);
  EXPECT_EQ(unknown_error, 101);
  EXPECT_EQ(missing, 1);
}

// Without USERS the open returns 1 after a 90-tick wait; the caller sees nothing, and one log
// record carries "ER" at bytes 17-18 and "Open_Isam" from byte 39.
TEST(DoorFilesOpen, MissingUserFileIsShownLocallyLoggedAndWaited) {
  door_harness h;
  int opened = -1;
  std::uint64_t waited = 0;
  std::size_t caller_before = 0;
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    caller_before = h.caller.sent.size();
    const std::uint64_t before = h.clock.waited_ticks();
    opened = f.open_door_files();
    waited = h.clock.waited_ticks() - before;
  });
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(waited, 90u);
  EXPECT_EQ(h.caller.sent.size(), caller_before);  // the caller sees nothing
  const auto records = h.log_records();
  ASSERT_EQ(records.size(), 1u);
  const int code = h.logged_codes()[0];
  EXPECT_NE(code, 0);
  EXPECT_EQ(records[0].substr(17, 2), "ER");
  EXPECT_EQ(std::string(records[0].c_str() + 39), "Open_Isam");
  // The sysop sees the logged code and file number 0.
  EXPECT_THAT(h.sysop_saw(), HasSubstr("\r\n\r\nCould Not Open ISAM Files!\r\nError " +
                                       std::to_string(code) + ", File 0\r\n\r\n"));
}

// The error report line names the pair's path, the error code and the system error for the missing
// .DAT file.
TEST(DoorFilesOpen, MissingUserFileIsReportedWithItsPathCodeMeaningAndReason) {
  door_harness h;
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    (void)f.open_door_files();
  });
  ASSERT_EQ(h.report.errors.size(), 1u);
  const std::string& line = h.report.errors[0];
  const std::string code = std::to_string(h.logged_codes().at(0));
  EXPECT_THAT(line, HasSubstr("cannot open the keyed-file pair " + h.bbs.file("USERS") +
                              ".DAT/.IDX: error " + code + " ("));
  EXPECT_THAT(line, HasSubstr(h.bbs.file("USERS.DAT") + ": No such file or directory"));
}

// A data file without its index fails to open, and the door does not create the index.
TEST_F(DoorFiles, DoorDataFileWithoutItsIndexCannotBeOpened) {
  h.bbs.write("DIALVET.DAT", "");
  int opened = -1;
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    opened = f.open_door_files();
  });
  EXPECT_EQ(opened, 1);
  EXPECT_THAT(h.sysop_saw(), HasSubstr("Could Not Open ISAM Files!"));
  EXPECT_FALSE(h.bbs.exists("DIALVET.IDX"));  // never rebuilt by the door
}

// door_exit closes the files with no close_all call, and the checker still finds both pairs
// consistent.
TEST_F(DoorFiles, DoorExitClosesTheKeyedFiles) {
  const int code = run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    ASSERT_EQ(f.open_door_files(), 0);
    ctx.verify.dial_number.assign("(714)555-1212");
    ASSERT_EQ(f.store_door_record(), 0);
    door_exit(ctx, 0);
  });
  EXPECT_EQ(code, 0);
  expect_consistent();
}


TEST_F(DoorFiles, UserFilePassFindsOtherUsersNumbersButNotTheCallersOwnOrDeletedOnes) {
  // BOB leaves the board: his record is deleted (its first byte marked).
  {
    keyfile::posix_file_system fs;
    keyfile::isam_context c(fs);
    keyfile::file_def def = pair(user_file_definition(), "USERS");
    ASSERT_EQ(keyfile::isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(keyfile::isam_open(c, def), 0);
    const std::string k = bbs_user{"BOB", "ABLE", "", "", 5}.kovdos().substr(48, 32);
    user_record buf{};
    ASSERT_EQ(keyfile::isam_find(c, def.assigned_number + 1,
                                 std::span(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()), buf),
              0);
    ASSERT_EQ(keyfile::isam_delete(c, def.assigned_number), 0);
    ASSERT_EQ(keyfile::isam_close_all(c), 0);
  }
  struct row {
    const char* number;
    bool found;
  };
  const row rows[] = {
      {"(213)555-0001", true},   // ANNA's home number
      {"(213)555-0002", false},  // BOB's, deleted
      {"(714)555-1212", false},  // the caller's own
      {"(714)555-3434", false},
      {"(213)555-0003", false},
      {"             ", false},  // a blank number names nobody
  };
  (void)run_steps(h, [&](door_context& ctx) {
    door_files f(ctx);
    ASSERT_EQ(f.open_door_files(), 0);
    for (const row& r : rows) {
      // Starts as the opposite of the expected value, so a call that never sets `found` fails.
      bool found = !r.found;
      EXPECT_EQ(f.find_number_in_user_file(r.number, found), 0) << r.number;
      EXPECT_EQ(found, r.found) << r.number;
    }
    EXPECT_EQ(f.close_all(), 0);
  });
  EXPECT_TRUE(h.logged_codes().empty());
  expect_consistent();
}

}  // namespace
}  // namespace dialvet
