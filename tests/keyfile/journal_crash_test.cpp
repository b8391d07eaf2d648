// Crash atomicity of every kind of change: for add, rewrite, delete and
// creation, the operation is cut at each of its writes in turn (the process
// killed there), and also followed by power cuts that drop any choice of the
// writes and names not yet made durable. The next open recovers the pair;
// it must then be byte for byte the pair before the operation or the pair
// after it (after, whenever the operation had returned success), and the
// checker must find nothing wrong with it.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>

#include "keyfile/builtin_defs.h"
#include "keyfile/error_codes.h"
#include "keyfile/isam.h"
#include "tests/keyfile/isam_test_support.h"
#include "tests/support/crash_file_system.h"
#include "tools/kfutil_check.h"

namespace keyfile {
namespace {

using keyfile_test::crash_file_system;
using keyfile_test::simulated_kill;
using testing::user_key;
using testing::user_record;
using bytes = std::vector<std::uint8_t>;

const std::string base = "/board/USERS";
constexpr int earlier_users = 20;

enum class change { add, rewrite, remove, create };

struct pair_bytes {
  bool present = false;
  bytes data, index;
  bool operator==(const pair_bytes&) const = default;
};

pair_bytes pair_of(const crash_file_system& fs) {
  pair_bytes p;
  p.present = fs.contents(base + ".DAT").size() > 0 || fs.contents(base + ".IDX").size() > 0;
  p.data = fs.contents(base + ".DAT");
  p.index = fs.contents(base + ".IDX");
  return p;
}

file_def users_at_base() {
  file_def d = users_definition();
  d.base_name = base;
  return d;
}

// A board with earlier users: closed and all of it durable, or (`in_journal`)
// left by a process that ended without closing, so that the journal still
// holds their changes and the pair's files hold them only in the page cache.
void set_up(crash_file_system& fs, change kind, bool in_journal) {
  if (kind != change::create) {
    isam_context c(fs);
    file_def users = users_at_base();
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(isam_create(c, users), 0);
    for (int i = 0; i < earlier_users; ++i) {
      bytes r = user_record("F", "U" + std::to_string(i), static_cast<std::int16_t>(10 + i));
      ASSERT_EQ(isam_add(c, users.assigned_number, r), 0);
    }
    // Deleting and adding again reuses positions, so that old and new
    // images of the same bytes stand in the journal one after the other.
    bytes buf(users_record_length);
    ASSERT_EQ(isam_find(c, users.assigned_number + 1, user_key(user_record("F", "U3", 0)), buf), 0);
    ASSERT_EQ(isam_delete(c, users.assigned_number), 0);
    bytes again = user_record("F", "U3", 77);
    ASSERT_EQ(isam_add(c, users.assigned_number, again), 0);
    if (in_journal) return;
    ASSERT_EQ(isam_close_all(c), 0);
  }
  fs.sync_all();
}

// Runs the change; returns its result. The writes it makes are counted
// from the moment `armed` is called.
int run_change(crash_file_system& fs, change kind, const std::function<void()>& armed) {
  isam_context c(fs);
  file_def users = users_at_base();
  if (isam_init(c, 6, 7, 4) != 0) return -1;
  if (kind == change::create) {
    armed();
    return isam_create(c, users);
  }
  if (isam_open(c, users) != 0) return -2;
  const file_no u = users.assigned_number;
  bytes buf(users_record_length);
  if (kind != change::add) {
    const std::string name = kind == change::rewrite ? "U5" : "U7";
    if (isam_find(c, u + 1, user_key(user_record("F", name, 0)), buf) != 0) return -3;
  }
  armed();
  switch (kind) {
    case change::add: {
      bytes r = user_record("F", "NEWCOMER", 33);
      return isam_add(c, u, r);
    }
    case change::rewrite: {
      bytes changed = buf;
      changed[128] = 99;  // a new level moves the record in level_index
      return isam_rewrite(c, u, changed);
    }
    case change::remove:
      return isam_delete(c, u);
    case change::create:
      break;
  }
  return -4;
}

// The next use of the pair: recovery, then a clean close.
void recover(crash_file_system& fs) {
  isam_context c(fs);
  file_def users = users_at_base();
  ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
  ASSERT_EQ(isam_recover(c, users), 0);
  if (fs.exists(base + ".DAT")) {
    ASSERT_EQ(isam_open(c, users), 0) << "error " << c.isam_error;
  }
  ASSERT_EQ(isam_close_all(c), 0);
}

// The checker's findings on the pair as it stands (written out to disk).
std::vector<std::string> findings(const pair_bytes& p) {
  if (!p.present) return {};
  testing::temp_dir dir;
  for (const auto& [suffix, b] : {std::pair{".DAT", &p.data}, std::pair{".IDX", &p.index}}) {
    std::ofstream out(dir / (std::string("USERS") + suffix), std::ios::binary);
    out.write(reinterpret_cast<const char*>(b->data()), static_cast<std::streamsize>(b->size()));
  }
  file_def users = users_definition();
  users.base_name = dir / "USERS";
  return kfutil::check_pair(users).findings;
}

struct outcome_counts {
  int before = 0;
  int after = 0;
};

// Checks the recovered pair against the two states it may be.
void expect_before_or_after(const pair_bytes& now, const pair_bytes& before,
                            const pair_bytes& after, bool acknowledged, const std::string& where,
                            outcome_counts& counts) {
  for (const std::string& f : findings(now)) ADD_FAILURE() << where << ": " << f;
  if (now == after) {
    ++counts.after;
  } else if (now == before && !acknowledged) {
    ++counts.before;
  } else {
    ADD_FAILURE() << where << ": the pair is neither the state before nor the one after"
                  << (acknowledged ? " (the change had been reported done)" : "");
  }
}

class JournalCrash : public ::testing::TestWithParam<std::tuple<change, bool>> {};

TEST_P(JournalCrash, EveryCutLeavesThePairBeforeOrAfterTheChange) {
  const change kind = std::get<0>(GetParam());
  const bool in_journal = std::get<1>(GetParam());
  if (kind == change::create && in_journal) GTEST_SKIP() << "nothing comes before a creation";
  // The states before and after, and the writes the change makes.
  pair_bytes before, after;
  int writes = 0;
  {
    crash_file_system fs;
    set_up(fs, kind, in_journal);
    before = pair_of(fs);
    int start = 0;
    ASSERT_EQ(run_change(fs, kind, [&] { start = fs.writes_seen(); }), 0);
    writes = fs.writes_seen() - start;
    after = pair_of(fs);
  }
  ASSERT_GT(writes, 0);
  ASSERT_FALSE(before == after);
  outcome_counts counts;
  std::mt19937 rng(17);
  // k <= writes: killed before its k-th write; k == writes + 1: completed.
  for (int k = 1; k <= writes + 1; ++k) {
    const bool completes = k > writes;
    // Cuts: a kill alone; then power cuts keeping none, all, all but one,
    // and random choices of the pending writes and names.
    std::vector<std::function<bool(int)>> cuts;
    cuts.push_back(nullptr);
    cuts.push_back([](int) { return false; });
    cuts.push_back([](int) { return true; });
    for (int drop = 0; drop < 12; ++drop) cuts.push_back([drop](int i) { return i != drop; });
    for (int s = 0; s < 12; ++s) {
      const unsigned seed = static_cast<unsigned>(rng());
      cuts.push_back([seed](int i) { return ((seed >> (i % 31)) & 1u) != 0; });
    }
    for (std::size_t cut = 0; cut < cuts.size(); ++cut) {
      crash_file_system fs;
      set_up(fs, kind, in_journal);
      int result = -100;
      try {
        result = run_change(fs, kind, [&] {
          if (!completes) fs.kill_after_writes(k);
        });
      } catch (const simulated_kill&) {
      }
      const bool acknowledged = result == 0;
      ASSERT_EQ(acknowledged, completes) << "write " << k << ", result " << result;
      if (cuts[cut]) fs.power_cut(cuts[cut]);
      recover(fs);
      expect_before_or_after(pair_of(fs), before, after, acknowledged,
                             "write " + std::to_string(k) + ", cut " + std::to_string(cut),
                             counts);
    }
  }
  std::cout << writes << " writes; recovered to before " << counts.before << ", to after "
            << counts.after << "\n";
  EXPECT_GT(counts.before, 0);
  EXPECT_GT(counts.after, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, JournalCrash,
    ::testing::Combine(::testing::Values(change::add, change::rewrite, change::remove,
                                         change::create),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<change, bool>>& info) {
      std::string name;
      switch (std::get<0>(info.param)) {
        case change::add: name = "Add"; break;
        case change::rewrite: name = "Rewrite"; break;
        case change::remove: name = "Delete"; break;
        case change::create: name = "Create"; break;
      }
      return name + (std::get<1>(info.param) ? "AfterUncheckpointedChanges" : "OnAClosedPair");
    });

}  // namespace
}  // namespace keyfile
