// The ISAM layer on the door's two definitions: file numbers, create and
// open failures, searches, steps, adds, rewrites and deletes, and the error
// pair they leave.
#include "keyfile/isam.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/record_keys.h"
#include "tests/keyfile/isam_test_support.h"

namespace keyfile {
namespace {

using testing::door_record;
using testing::user_key;
using testing::user_record;
using bytes = std::vector<std::uint8_t>;

// Each test gets a fresh directory, file system and context started with isam_init(c, 6, 7, 4).
// The two definitions only receive base names here and nothing is created until a test asks;
// TearDown closes everything and ignores the result.
class IsamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    users.base_name = dir / "USERS";
    door.base_name = dir / "DIALVET";
  }
  void TearDown() override { (void)isam_close_all(c); }

  // Creates and opens the user file, as the BBS would have left it.
  void make_users() {
    // Creating, closing and reopening means the tests work on a file opened the ordinary way, not
    // one still open from its creation.
    ASSERT_EQ(isam_create(c, users), 0);
    ASSERT_EQ(isam_close_file(c, users), 0);
    ASSERT_EQ(isam_open(c, users), 0);
  }
  // The data file's number; u() + 1 and u() + 2 are the name index and the level index used
  // throughout.
  file_no u() const { return users.assigned_number; }
  void add_user(const std::string& first, const std::string& last, std::int16_t level) {
    bytes r = user_record(first, last, level);
    ASSERT_EQ(isam_add(c, u(), r), 0) << first << " " << last;
  }

  testing::temp_dir dir;
  posix_file_system fs;
  isam_context c{fs};
  file_def users = users_definition();
  file_def door = dialvet_definition();
};

// The user file's data file and its two indexes fill 0 to 2, so the door file starts at 3. Closing
// resets the assigned number to -1, and reopening gets 3 back.
TEST_F(IsamTest, UserFileTakesNumbersZeroToTwoAndDoorFileThreeToFive) {
  make_users();
  EXPECT_EQ(users.assigned_number, 0);
  ASSERT_EQ(isam_create(c, door), 0);
  EXPECT_EQ(door.assigned_number, 3);
  ASSERT_EQ(isam_close_file(c, door), 0);
  EXPECT_EQ(door.assigned_number, -1);
  ASSERT_EQ(isam_open(c, door), 0);
  EXPECT_EQ(door.assigned_number, 3);
}

TEST_F(IsamTest, NoBlockStartsAboveTableSizeLessThreeLessIndexCount) {
  file_def blocker = dialvet_definition();
  blocker.base_name = dir / "BLOCK";
  blocker.wanted_number = 0;
  ASSERT_EQ(isam_create(c, blocker), 0);  // 0..2 taken
  // Slots 3..9 are free, but a 2-index file may start at 5 at the latest.
  file_def a = dialvet_definition(), b = dialvet_definition(), d = dialvet_definition();
  a.base_name = dir / "A";
  b.base_name = dir / "B";
  d.base_name = dir / "D";
  ASSERT_EQ(isam_create(c, a), 0);
  EXPECT_EQ(a.assigned_number, 3);
  // With a holding 3 to 5, every start b may take is taken, so the search fails.
  EXPECT_EQ(isam_create(c, b), err::file_number_in_use);
  EXPECT_EQ(c.isam_error_file, 6);  // last start tried (5) + 1
  // An explicit wanted number of 6 is accepted, so the limit on the start only applies to the
  // search for a free block.
  d.wanted_number = 6;
  EXPECT_EQ(isam_create(c, d), 0);
  EXPECT_EQ(d.assigned_number, 6);
}

// Dropping the second index makes a one-index file; opening it with the two-index definition fails
// and gives back both slots it had taken.
TEST_F(IsamTest, UsersIdxWithOneIndexGives124AndClosesBothFiles) {
  file_def one = users_definition();
  one.index_defs.pop_back();
  one.base_name = users.base_name;
  ASSERT_EQ(isam_create(c, one), 0);
  ASSERT_EQ(isam_close_file(c, one), 0);
  EXPECT_EQ(isam_open(c, users), err::index_count_mismatch);
  EXPECT_EQ(c.isam_error_file, 0);
  EXPECT_EQ(users.assigned_number, -1);
  EXPECT_EQ(c.files.peek(0)->state, entry_state::free_slot);
  EXPECT_EQ(c.files.peek(1)->state, entry_state::free_slot);
  // Both slots are free again: the right definition opens there.
  ASSERT_EQ(isam_open(c, one), 0);
  EXPECT_EQ(one.assigned_number, 0);
}

TEST_F(IsamTest, CreateOverExistingIndexGives18WithIndexNumberAndRemovesNewDataFile) {
  make_users();
  { std::ofstream(dir / "DIALVET.IDX") << "old index"; }
  EXPECT_EQ(isam_create(c, door), err::index_file_exists);
  // 4 is the door file's first index (3 + 1): the data file was created before the existing .IDX
  // stopped the create, and that new .DAT is removed again.
  EXPECT_EQ(c.isam_error_file, 4);
  EXPECT_EQ(door.assigned_number, -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "DIALVET.DAT"));
  EXPECT_TRUE(std::filesystem::exists(dir / "DIALVET.IDX"));
  EXPECT_EQ(c.files.peek(3)->state, entry_state::free_slot);
}

TEST_F(IsamTest, OpenOfMissingDataFileGives12WithFileZero) {
  EXPECT_EQ(isam_open(c, users), err::open_refused);
  EXPECT_EQ(c.isam_error_file, 0);
}

// For these definition errors the error file is the index's place in the definition counted from
// 1: index_defs[1] gives 2 here, and index_defs[0] gives 1 below. Neither file is created.
TEST_F(IsamTest, DefinitionWhoseSegmentsDoNotFillTheKeyGives115WithTheMember) {
  file_def bad = dialvet_definition();
  bad.base_name = door.base_name;
  bad.index_defs[1].segments[0].length = 13;
  EXPECT_EQ(isam_create(c, bad), err::segment_length_mismatch);
  EXPECT_EQ(c.isam_error_file, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "DIALVET.DAT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "DIALVET.IDX"));
}

TEST_F(IsamTest, SixSegmentsGive109) {
  file_def bad = dialvet_definition();
  bad.base_name = door.base_name;
  // Five segments of 1 byte plus one of 27 total 32, the door name key's length, so only the
  // segment count is wrong.
  bad.index_defs[0].segments.assign(6, key_segment{0, 1, SEG_BYTES});
  bad.index_defs[0].segments.back().length = 27;
  EXPECT_EQ(isam_create(c, bad), err::too_many_segments);
  EXPECT_EQ(c.isam_error_file, 1);
}

TEST_F(IsamTest, FindsByKeyAndAbsentKeyGives101LeavingTheCurrentRecord) {
  make_users();
  add_user("JOHN", "SMITH", 20);
  add_user("ANN", "JONES", 30);
  bytes buf(users_record_length);
  bytes key = user_key(user_record("JOHN", "SMITH", 0));
  ASSERT_EQ(isam_find(c, u() + 1, key, buf), 0);
  EXPECT_EQ(c.isam_error_file, 0);
  EXPECT_EQ(buf, user_record("JOHN", "SMITH", 20));
  // The failed find below must leave this position, and the user number, current.
  const position current = c.rows[0].current_position;
  bytes other(users_record_length, 0x55);
  EXPECT_EQ(isam_find(c, u() + 1, user_key(user_record("NOBODY", "X", 0)), other),
            err::no_record);
  EXPECT_EQ(c.isam_error_file, u() + 1);
  EXPECT_EQ(c.rows[0].current_position, current);
  // The next rewrite still goes to SMITH.
  bytes changed = user_record("JOHN", "SMITH", 25);
  ASSERT_EQ(isam_rewrite(c, u(), changed), 0);
  ASSERT_EQ(isam_find(c, u() + 1, key, buf), 0);
  EXPECT_EQ(buf[128], 25);
}

TEST_F(IsamTest, SearchLandingOnDeletedRecordGives114AndKeepsTheCurrentRecord) {
  make_users();
  add_user("A", "ONE", 10);
  add_user("B", "TWO", 10);
  bytes buf(users_record_length);
  ASSERT_EQ(isam_find(c, u() + 1, user_key(user_record("A", "ONE", 0)), buf), 0);
  const position one = c.rows[0].current_position;
  ASSERT_EQ(isam_find(c, u() + 1, user_key(user_record("B", "TWO", 0)), buf), 0);
  const position two = c.rows[0].current_position;
  // Mark TWO deleted behind the layer's back; its keys stay.
  {
    const file_def* held[] = {&users};
    isam_hold hold(c, held, lock_kind::exclusive);
    ASSERT_EQ(hold.status(), 0);
    // free_record under an exclusive hold marks TWO deleted but leaves its entries in both
    // indexes.
    ASSERT_EQ(free_record(c.files, u(), two), 0);
  }
  ASSERT_EQ(isam_find(c, u() + 1, user_key(user_record("A", "ONE", 0)), buf), 0);
  bytes landed(users_record_length);
  // The name index still points at TWO, so the search reaches a deleted record. The error names
  // the data file, the buffer receives the 0xFF deletion mark, and ONE stays current.
  EXPECT_EQ(isam_find(c, u() + 1, user_key(user_record("B", "TWO", 0)), landed),
            err::record_deleted);
  EXPECT_EQ(c.isam_error_file, u());
  EXPECT_EQ(landed[0], 0xFF);
  EXPECT_EQ(c.rows[0].current_position, one);
}

TEST_F(IsamTest, RewriteOrDeleteBeforeAnyReadGives100WithTheDataFile) {
  make_users();
  add_user("A", "ONE", 10);  // an add makes its record current: reopen to clear
  ASSERT_EQ(isam_close_file(c, users), 0);
  ASSERT_EQ(isam_open(c, users), 0);
  bytes r = user_record("A", "ONE", 11);
  EXPECT_EQ(isam_rewrite(c, u(), r), err::no_current_record);
  EXPECT_EQ(c.isam_error_file, u());
  EXPECT_EQ(isam_delete(c, u()), err::no_current_record);
  // Stepping an index with nothing current is refused the same way.
  EXPECT_EQ(isam_next(c, u() + 1, r), err::no_current_record);
}

TEST_F(IsamTest, RewriteThroughTheBufferReadIntoChangesNoKey) {
  make_users();
  add_user("A", "ONE", 10);
  bytes buf(users_record_length);
  ASSERT_EQ(isam_find(c, u() + 1, user_key(user_record("A", "ONE", 0)), buf), 0);
  buf[128] = 99;  // the level, changed in place
  // The rewrite is handed the very buffer the find filled, and level_index keeps the entry under
  // 10, as checked below.
  ASSERT_EQ(isam_rewrite(c, u(), buf), 0);
  // The record holds level 99, but level_index still files it under 10.
  bytes level_key = user_record("A", "ONE", 10);
  bytes target(22, 0);
  // The target is 22 bytes: the level's two bytes from record offsets 128 and 129, then the
  // 16-byte last name from offsets 16 to 31, then zeros. Only those first 18 bytes are compared
  // with the key found.
  target[0] = level_key[128];
  target[1] = level_key[129];
  std::copy(level_key.begin() + 16, level_key.begin() + 32, target.begin() + 2);
  (void)make_target_key(c, u() + 2, target);
  bytes got(users_record_length);
  ASSERT_EQ(isam_find_ge(c, u() + 2, target, got), 0);
  EXPECT_EQ(got[128], 99);
  std::span<const std::uint8_t> found = isam_found_key(c);
  EXPECT_TRUE(std::equal(target.begin(), target.begin() + 18, found.begin()));
}

TEST_F(IsamTest, RewriteWithNewLevelMovesTheLevelIndexEntry) {
  make_users();
  add_user("A", "LOW", 10);
  add_user("B", "MID", 20);
  add_user("C", "HIGH", 30);
  bytes buf(users_record_length);
  ASSERT_EQ(isam_find(c, u() + 1, user_key(user_record("A", "LOW", 0)), buf), 0);
  bytes raised = buf;
  // Raising LOW from 10 to 40 moves it from last to first in falling-level order: LOW 40, HIGH 30,
  // MID 20.
  raised[128] = 40;
  ASSERT_EQ(isam_rewrite(c, u(), raised), 0);
  // level_index orders by falling level: LOW (now 40) comes first.
  bytes first(users_record_length);
  ASSERT_EQ(isam_first(c, u() + 2, first), 0);
  EXPECT_EQ(first, raised);
  bytes next(users_record_length);
  ASSERT_EQ(isam_next(c, u() + 2, next), 0);
  EXPECT_EQ(next, user_record("C", "HIGH", 30));
  ASSERT_EQ(isam_last(c, u() + 2, next), 0);
  EXPECT_EQ(next, user_record("B", "MID", 20));
}

TEST_F(IsamTest, StepsInKeyAndDataOrderAndRunOffTheEndsWith101) {
  make_users();
  bytes buf(users_record_length);
  // On an empty file both a data-order step and a key-order step report no_record.
  EXPECT_EQ(isam_last(c, u(), buf), err::no_record);
  EXPECT_EQ(isam_first(c, u() + 1, buf), err::no_record);
  add_user("C", "CC", 1);
  add_user("A", "AA", 1);
  add_user("B", "BB", 1);
  // Data order: as added.
  std::vector<std::string> seen;
  for (int r = isam_first(c, u(), buf); r == 0; r = isam_next(c, u(), buf)) {
    // Offset 16 holds the last name; two bytes suffice to tell these records apart.
    seen.emplace_back(reinterpret_cast<const char*>(buf.data() + 16), 2);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"CC", "AA", "BB"}));
  // The loop ended by running off the end, which leaves no_record as the last error.
  EXPECT_EQ(c.isam_error, err::no_record);
  // Key order, forward and back.
  seen.clear();
  for (int r = isam_last(c, u() + 1, buf); r == 0; r = isam_previous(c, u() + 1, buf)) {
    seen.emplace_back(reinterpret_cast<const char*>(buf.data() + 16), 2);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"CC", "BB", "AA"}));
  // Deleted records are stepped over in data order.
  ASSERT_EQ(isam_find(c, u() + 1, user_key(user_record("A", "AA", 0)), buf), 0);
  ASSERT_EQ(isam_delete(c, u()), 0);
  seen.clear();
  for (int r = isam_last(c, u(), buf); r == 0; r = isam_previous(c, u(), buf)) {
    seen.emplace_back(reinterpret_cast<const char*>(buf.data() + 16), 2);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"BB", "CC"}));
}

TEST_F(IsamTest, DeleteRemovesEveryKeyAndLeavesThePositionCurrent) {
  make_users();
  add_user("A", "AA", 5);
  add_user("B", "BB", 5);
  bytes buf(users_record_length);
  ASSERT_EQ(isam_find(c, u() + 1, user_key(user_record("A", "AA", 0)), buf), 0);
  ASSERT_EQ(isam_delete(c, u()), 0);
  // buf still holds AA's record from the find, so its name key is searched again and must be gone.
  EXPECT_EQ(isam_find(c, u() + 1, user_key(buf), buf), err::no_record);
  ASSERT_EQ(isam_next(c, u(), buf), 0);  // continues after the deleted position
  EXPECT_EQ(buf, user_record("B", "BB", 5));
  ASSERT_EQ(isam_first(c, u() + 2, buf), 0);
  EXPECT_EQ(buf, user_record("B", "BB", 5));
  EXPECT_EQ(isam_next(c, u() + 2, buf), err::no_record);
}

// A refused delete of a record without keys must not write the record's
// old bytes over its deletion mark (that broke the deleted-record chain, so
// every later add failed with 31), nor turn a read-only refusal into 105.
TEST_F(IsamTest, RefusedDeleteOfRecordWithoutKeysLeavesTheRecordAsItWas) {
  // A definition with no index definitions: only a data file is created.
  file_def plain;
  plain.base_name = dir / "PLAIN";
  plain.record_length = 20;
  plain.data_extension = 512;
  plain.data_mode = MODE_PERMANENT;
  ASSERT_EQ(isam_create(c, plain), 0);
  file_no d = plain.assigned_number;
  bytes r(20, 'r');
  ASSERT_EQ(isam_add(c, d, r), 0);
  const position p = c.rows[d].current_position;

  // Deleting the current record twice: the second is refused with 32.
  ASSERT_EQ(isam_delete(c, d), 0);
  EXPECT_EQ(isam_delete(c, d), err::already_deleted);
  EXPECT_EQ(c.isam_error_file, d);
  bytes on_disk(20);
  ASSERT_EQ(read_record(c.files, d, p, on_disk), 0);
  // The refused second delete did not write the old bytes back, so the record keeps its 0xFF
  // deletion mark.
  EXPECT_EQ(on_disk[0], 0xFF);
  bytes again(20, 's');
  // The add lands at p, showing that the deleted-record chain still leads to the freed record.
  ASSERT_EQ(isam_add(c, d, again), 0);  // reuses the deleted record
  EXPECT_EQ(c.rows[d].current_position, p);

  // A read-only data file refuses the delete with 54 and keeps the record.
  ASSERT_EQ(isam_close_file(c, plain), 0);
  plain.data_mode = MODE_READ_ONLY;
  ASSERT_EQ(isam_open(c, plain), 0);
  d = plain.assigned_number;
  bytes buf(20);
  ASSERT_EQ(isam_first(c, d, buf), 0);
  EXPECT_EQ(isam_delete(c, d), err::read_only);
  EXPECT_EQ(c.isam_error_file, d);
  // Rereading shows the refused delete left the record's bytes as they were.
  ASSERT_EQ(isam_reread(c, d, buf), 0);
  EXPECT_EQ(buf, again);
}

TEST_F(IsamTest, UniqueKeyTwiceGives2WithTheIndexAndStoresNothing) {
  ASSERT_EQ(isam_create(c, door), 0);
  const file_no d = door.assigned_number;
  bytes a = door_record("ANN", "(555)123-4567", 1);
  bytes b = door_record("BOB", "(555)123-4567", 0);
  ASSERT_EQ(isam_add(c, d, a), 0);
  // Same phone number: door's second index (d + 2) is unique, so the add is refused and the error
  // names that index.
  EXPECT_EQ(isam_add(c, d, b), err::key_exists);
  EXPECT_EQ(c.isam_error_file, d + 2);
  bytes key(32, 0);
  std::memcpy(key.data(), "BOB", 3);
  bytes buf(dialvet_record_length);
  // Neither BOB's name entry nor his record was stored: the count stays at 1.
  EXPECT_EQ(isam_find(c, d + 1, key, buf), err::no_record);
  EXPECT_EQ(record_count(c.files, d), 1u);
}

TEST_F(IsamTest, SerialSegmentReceivesTheSerialMostSignificantByteFirst) {
  file_def def;
  def.base_name = dir / "SERIAL";
  def.record_length = 12;
  def.data_extension = 512;
  def.index_extension = 512;
  def.data_mode = def.index_mode = MODE_PERMANENT;
  // One 4-byte key built from a single serial segment at record offset 4, length 4.
  def.index_defs = {index_def{4, 0, 0, 0, 0x20, {{4, 4, SEG_SERIAL}}, "serial"}};
  ASSERT_EQ(isam_create(c, def), 0);
  const file_no d = def.assigned_number;
  bytes r(12, 'x');
  ASSERT_EQ(isam_add(c, d, r), 0);
  // The add writes the serial into the caller's record buffer, most significant byte first: 1 for
  // the first record and 2 for the second.
  EXPECT_EQ((bytes(r.begin() + 4, r.begin() + 8)), (bytes{0, 0, 0, 1}));
  bytes r2(12, 'y');
  ASSERT_EQ(isam_add(c, d, r2), 0);
  EXPECT_EQ((bytes(r2.begin() + 4, r2.begin() + 8)), (bytes{0, 0, 0, 2}));
  bytes buf(12);
  ASSERT_EQ(isam_find(c, d + 1, bytes{0, 0, 0, 2}, buf), 0);
  EXPECT_EQ(buf, r2);
}

TEST_F(IsamTest, NullKeyRecordsAreLeftOutOfThatIndexOnly) {
  ASSERT_EQ(isam_create(c, door), 0);
  const file_no d = door.assigned_number;
  bytes r = door_record("CAROL", "", 0);
  // 14 blanks at offset 32 make the phone key null, so only phone_idx (d + 2) leaves the record
  // out.
  std::memset(r.data() + 32, ' ', 14);  // a blank number: null key in phone_idx
  ASSERT_EQ(isam_add(c, d, r), 0);
  bytes buf(dialvet_record_length);
  EXPECT_EQ(isam_first(c, d + 2, buf), err::no_record);
  ASSERT_EQ(isam_first(c, d + 1, buf), 0);
  // Giving it a number adds the entry; blanking it again removes it.
  bytes numbered = r;
  std::memcpy(numbered.data() + 32, "(555)000-0001", 14);
  ASSERT_EQ(isam_rewrite(c, d, numbered), 0);
  ASSERT_EQ(isam_first(c, d + 2, buf), 0);
  EXPECT_EQ(buf, numbered);
  ASSERT_EQ(isam_rewrite(c, d, r), 0);
  EXPECT_EQ(isam_first(c, d + 2, buf), err::no_record);
}

TEST_F(IsamTest, CloseAllTwiceReturnsZero) {
  make_users();
  EXPECT_EQ(isam_close_all(c), 0);
  EXPECT_EQ(isam_close_all(c), 0);
  // Two close_all calls in a row both return 0, and the context can then be started again.
  EXPECT_EQ(isam_init(c, 6, 7, 4), 0);  // may start again
}

// Before isam_init there is no free block of file numbers: create and open
// give 46 with the number after the last start tried, as on a full table.
TEST(IsamNotStarted, CreateAndOpenFindNoFreeNumbersGiving46) {
  testing::temp_dir dir;
  posix_file_system fs;
  isam_context c{fs};
  file_def door = dialvet_definition();
  door.base_name = dir / "DIALVET";
  // The error file 0 here and 4 for the open with a wanted number of 3 follow the rule in the
  // comment above; no data file is made.
  EXPECT_EQ(isam_create(c, door), err::file_number_in_use);
  EXPECT_EQ(c.isam_error_file, 0);
  EXPECT_EQ(door.assigned_number, -1);
  door.wanted_number = 3;
  EXPECT_EQ(isam_open(c, door), err::file_number_in_use);
  EXPECT_EQ(c.isam_error_file, 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "DIALVET.DAT"));
}

TEST_F(IsamTest, InitRefusesMoreThan17Files) {
  (void)isam_close_all(c);
  EXPECT_EQ(isam_init(c, 6, 21, 4), err::too_many_files_20);
  // 21 and 18 files give different codes, and a first argument of 2 is refused as a start
  // parameter.
  EXPECT_EQ(isam_init(c, 6, 18, 4), err::too_many_files_17);
  EXPECT_EQ(isam_init(c, 2, 7, 4), err::bad_start_parameters);
}

TEST_F(IsamTest, ShortBufferIsRefusedWith33BeforeAnythingIsWritten) {
  make_users();
  bytes small(100, 'a');
  // 100 bytes is less than the user record length; the refusal comes before anything is stored, so
  // the count stays at 0.
  EXPECT_EQ(isam_add(c, u(), small), err::no_buffer);
  EXPECT_EQ(record_count(c.files, u()), 0u);
}

}  // namespace
}  // namespace keyfile
