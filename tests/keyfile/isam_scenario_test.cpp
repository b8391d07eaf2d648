// Whole-file scenarios checked by kfutil's checker after every step: thousands
// of user and door records added, found, rewritten, deleted and re-added;
// and failed adds, rewrites and deletes under injected write faults, which
// must leave the pair as it was.
#include <gtest/gtest.h>

#include <random>

#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/isam.h"
#include "keyfile/record_keys.h"
#include "tests/keyfile/isam_test_support.h"
#include "tests/support/keyfile_faults.h"
#include "tools/kfutil_check.h"

namespace keyfile {
namespace {

using testing::door_record;
using testing::user_key;
using testing::user_record;
using bytes = std::vector<std::uint8_t>;

std::string findings_text(const kfutil::check_report& r) {
  std::string s;
  for (const auto& f : r.findings) s += f + "\n";
  return s;
}

#define EXPECT_CONSISTENT(def)                                      \
  do {                                                              \
    kfutil::check_report rep_ = kfutil::check_pair(def);            \
    EXPECT_TRUE(rep_.findings.empty()) << findings_text(rep_);      \
  } while (0)

std::string name_of(int i) { return std::string("U").append(std::to_string(i)); }

TEST(IsamScenario, ThousandsOfUsersAndDoorRecordsStayConsistentThroughEveryStep) {
  testing::temp_dir dir;
  posix_file_system fs;
  isam_context c(fs);
  ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
  file_def users = users_definition();
  users.base_name = dir / "USERS";
  file_def door = dialvet_definition();
  door.base_name = dir / "DIALVET";
  c.flush_changes = false;  // the files' bytes are what is checked here
  ASSERT_EQ(isam_create(c, users), 0);
  ASSERT_EQ(isam_create(c, door), 0);
  const file_no u = users.assigned_number, d = door.assigned_number;
  const int n = 2000;
  std::mt19937 rng(7);
  std::vector<std::int16_t> level(n);
  for (int i = 0; i < n; ++i) {
    level[i] = static_cast<std::int16_t>(rng() % 100 - 10);
    bytes r = user_record(std::string("F").append(std::to_string(i % 37)), name_of(i), level[i]);
    ASSERT_EQ(isam_add(c, u, r), 0) << i;
    char phone[16];
    std::snprintf(phone, sizeof phone, "(555)%03d-%04d", i % 1000, i);
    bytes dr = door_record(name_of(i), phone, static_cast<std::uint8_t>(i & 1));
    ASSERT_EQ(isam_add(c, d, dr), 0) << i;
  }
  EXPECT_CONSISTENT(users);
  EXPECT_CONSISTENT(door);

  // Find every user and give a third of them a new level.
  bytes buf(users_record_length);
  for (int i = 0; i < n; ++i) {
    bytes want = user_record(std::string("F").append(std::to_string(i % 37)), name_of(i), level[i]);
    ASSERT_EQ(isam_find(c, u + 1, user_key(want), buf), 0) << i;
    ASSERT_EQ(buf, want);
    if (i % 3 == 0) {
      bytes changed = buf;
      level[i] = static_cast<std::int16_t>(level[i] + 50);
      changed[128] = static_cast<std::uint8_t>(level[i] & 0xFF);
      changed[129] = static_cast<std::uint8_t>((level[i] >> 8) & 0xFF);
      ASSERT_EQ(isam_rewrite(c, u, changed), 0) << i;
    }
  }
  EXPECT_CONSISTENT(users);
  // level_index walks by falling level.
  std::int16_t previous = 32767;
  int walked = 0;
  for (int r = isam_first(c, u + 2, buf); r == 0; r = isam_next(c, u + 2, buf)) {
    auto lv = static_cast<std::int16_t>(buf[128] | (buf[129] << 8));
    ASSERT_LE(lv, previous);
    previous = lv;
    ++walked;
  }
  EXPECT_EQ(walked, n);

  // Delete every fourth user and door record, then add them again.
  bytes dbuf(dialvet_record_length);
  for (int i = 0; i < n; i += 4) {
    bytes want = user_record(std::string("F").append(std::to_string(i % 37)), name_of(i), level[i]);
    ASSERT_EQ(isam_find(c, u + 1, user_key(want), buf), 0);
    ASSERT_EQ(isam_delete(c, u), 0);
    bytes key(32, 0);
    std::memcpy(key.data(), name_of(i).data(), name_of(i).size());
    ASSERT_EQ(isam_find(c, d + 1, key, dbuf), 0);
    ASSERT_EQ(isam_delete(c, d), 0);
  }
  EXPECT_CONSISTENT(users);
  EXPECT_CONSISTENT(door);
  for (int i = 0; i < n; i += 4) {
    bytes r = user_record(std::string("F").append(std::to_string(i % 37)), name_of(i), level[i]);
    ASSERT_EQ(isam_add(c, u, r), 0);
    bytes dr = door_record(name_of(i), "(555)999-" + std::to_string(1000 + i), 1);
    ASSERT_EQ(isam_add(c, d, dr), 0);
  }
  EXPECT_CONSISTENT(users);
  EXPECT_CONSISTENT(door);
  kfutil::check_report rep = kfutil::check_pair(users);
  EXPECT_EQ(rep.live_records, static_cast<std::uint32_t>(n));
  EXPECT_EQ(rep.index_entries, (std::vector<std::uint32_t>{2000, 2000}));
}

// ---- undo under injected faults ------------------------------------------

class IsamUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    users.base_name = dir / "USERS";
    ASSERT_EQ(isam_create(c, users), 0);
    for (int i = 0; i < 300; ++i) {  // enough for interior nodes in both trees
      bytes r = user_record("F", name_of(i), static_cast<std::int16_t>(i % 7));
      ASSERT_EQ(isam_add(c, u(), r), 0);
    }
  }
  void TearDown() override { (void)isam_close_all(c); }
  file_no u() const { return users.assigned_number; }

  // Runs `op` with the k-th write failing, for k = 1, 2, ... until a run in
  // which the fault no longer hits the operation. After each failure the
  // pair must check clean and `unchanged` must hold. A failed 0xFF fill of
  // grown space is not an error: an operation that succeeds in spite of its
  // fault is taken back with `revert`.
  template <class Op, class Unchanged, class Revert>
  int run_faults(Op op, Unchanged unchanged, Revert revert) {
    int failures = 0;
    for (int k = 1; k < 400; ++k) {
      const int injected = faults_.faults_injected();
      faults_.fail_at(keyfile_test::fault_op::write, k);
      int r = op();
      faults_.clear_faults();
      if (faults_.faults_injected() == injected) {
        EXPECT_EQ(r, 0) << "without a fault";
        return failures;
      }
      if (r == 0) {
        revert();
        continue;
      }
      ++failures;
      EXPECT_NE(r, err::undo_failed) << "write " << k;
      kfutil::check_report rep = kfutil::check_pair(users);
      EXPECT_TRUE(rep.findings.empty()) << "write " << k << " failed, error " << r << "\n"
                                        << findings_text(rep);
      unchanged(k);
      if (::testing::Test::HasFailure()) return failures;
    }
    ADD_FAILURE() << "the fault kept hitting";
    return failures;
  }

  testing::temp_dir dir;
  posix_file_system real;
  keyfile_test::faulty_file_system faults_{real};
  isam_context c{faults_};
  file_def users = users_definition();
};

TEST_F(IsamUndo, FailedAddLeavesNoNewRecordOrKeyBehind) {
  const bytes added = user_record("NEW", "ADDED", 3);
  bytes buf(users_record_length);
  int failures = run_faults(
      [&] {
        bytes r = added;
        return isam_add(c, u(), r);
      },
      [&](int k) {
        EXPECT_EQ(isam_find(c, u() + 1, user_key(added), buf), err::no_record) << k;
        EXPECT_EQ(record_count(c.files, u()), 300u) << k;
      },
      [&] {
        ASSERT_EQ(isam_find(c, u() + 1, user_key(added), buf), 0);
        ASSERT_EQ(isam_delete(c, u()), 0);
      });
  EXPECT_GT(failures, 2);
  EXPECT_EQ(isam_find(c, u() + 1, user_key(added), buf), 0);
  EXPECT_CONSISTENT(users);
}

TEST_F(IsamUndo, FailedRewriteLeavesEveryIndexAsItWas) {
  const bytes old = user_record("F", name_of(150), 150 % 7);
  const bytes renamed = user_record("F", "RENAMED", 6);  // both keys change
  bytes buf(users_record_length), newer(users_record_length), probe(users_record_length);
  int failures = run_faults(
      [&] {
        if (isam_find(c, u() + 1, user_key(old), buf) != 0) return -1;
        newer = renamed;
        return isam_rewrite(c, u(), newer);
      },
      [&](int k) {
        EXPECT_EQ(isam_find(c, u() + 1, user_key(renamed), probe), err::no_record) << k;
        EXPECT_EQ(isam_find(c, u() + 1, user_key(old), probe), 0) << k;
      },
      [&] {
        ASSERT_EQ(isam_find(c, u() + 1, user_key(renamed), probe), 0);
        buf = old;
        ASSERT_EQ(isam_rewrite(c, u(), buf), 0);
      });
  EXPECT_GT(failures, 2);
  EXPECT_EQ(isam_find(c, u() + 1, user_key(renamed), probe), 0);
  EXPECT_CONSISTENT(users);
}

TEST_F(IsamUndo, FailedDeleteLeavesEveryIndexAsItWas) {
  const bytes victim = user_record("F", name_of(42), 42 % 7);
  bytes buf(users_record_length);
  int failures = run_faults(
      [&] {
        if (isam_find(c, u() + 1, user_key(victim), buf) != 0) return -1;
        return isam_delete(c, u());
      },
      [&](int k) {
        EXPECT_EQ(record_count(c.files, u()), 300u) << k;
        EXPECT_EQ(isam_find(c, u() + 1, user_key(victim), buf), 0) << k;
      },
      [&] {
        bytes again = victim;
        ASSERT_EQ(isam_add(c, u(), again), 0);
      });
  EXPECT_GT(failures, 1);
  EXPECT_EQ(record_count(c.files, u()), 299u);
  EXPECT_CONSISTENT(users);
}

TEST_F(IsamUndo, ChangeThePairFilesRefuseIsFinishedByTheNextUse) {
  const bytes r = user_record("NEW", "ADDED", 3);
  bytes probe = r;
  // Count the writes of one add: the journal's frames and header come
  // first, then the pair's files.
  const int before = faults_.calls(keyfile_test::fault_op::write);
  ASSERT_EQ(isam_add(c, u(), probe), 0);
  const int writes_of_add = faults_.calls(keyfile_test::fault_op::write) - before;
  ASSERT_GT(writes_of_add, 3);
  ASSERT_EQ(isam_find(c, u() + 1, user_key(r), probe), 0);
  ASSERT_EQ(isam_delete(c, u()), 0);
  // From the first write into the pair's files on, every write fails, so
  // the change cannot be put back either: it stays committed in the
  // journal, and the first use once the disk takes writes again finishes it.
  faults_.fail_at(keyfile_test::fault_op::write, 3, true);
  probe = r;
  EXPECT_EQ(isam_add(c, u(), probe), err::short_write);
  faults_.clear_faults();
  EXPECT_EQ(isam_find(c, u() + 1, user_key(r), probe), 0);
  EXPECT_EQ(record_count(c.files, u()), 301u);
  EXPECT_CONSISTENT(users);
}

}  // namespace
}  // namespace keyfile
