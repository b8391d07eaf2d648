// Random add_key / delete_key sequences against a std::map model, with the
// whole tree checked by the independent reader after every batch.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "keyfile/error_codes.h"
#include "keyfile/key_delete.h"
#include "keyfile/key_insert.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"
#include "tests/keyfile/kf_fixture.h"
#include "tests/keyfile/tree_check.h"

namespace keyfile_test {
namespace {

using namespace keyfile;

// One parameter set: key type bits, duplicates flag, node size in 128-byte sectors, key length and
// generator seed.
struct tree_case {
  std::uint8_t key_type;
  bool duplicates;
  int sectors;
  int key_length;
  unsigned seed;
};

// Builds names such as type12_dup_node128_key12; the seed is left out of the name, and PrintTo
// shows it instead.
std::string case_name(const ::testing::TestParamInfo<tree_case>& info) {
  const tree_case& c = info.param;
  return "type" + std::to_string(c.key_type) + (c.duplicates ? "_dup" : "_unique") + "_node" +
         std::to_string(c.sectors * 128) + "_key" + std::to_string(c.key_length);
}

// Makes std::map order keys exactly as order_keys does for the case's type, so iterating the model
// gives the expected leaf order.
struct key_order {
  std::uint8_t type;
  bool operator()(const key_bytes& a, const key_bytes& b) const { return order_keys(a, b, type) < 0; }
};

void PrintTo(const tree_case& c, std::ostream* os) { *os << "seed " << c.seed; }

class TreeModel : public ::testing::TestWithParam<tree_case> {
 protected:
  void SetUp() override {
    const tree_case& c = GetParam();
    ASSERT_EQ(mgr.start_files(6, 10, c.sectors), 0);
    ASSERT_EQ(mgr.create_index_file(0, "P.IDX", static_cast<std::uint16_t>(c.key_length), c.key_type,
                                    c.duplicates ? 1 : 0, 0, 4096, 2),
              0);
    rng.seed(c.seed);
    // Replaces the default-ordered model with one that orders by the case's key type.
    model = std::map<key_bytes, std::uint32_t, key_order>(key_order{c.key_type});
  }

  // Key bytes open to compression; a duplicates key keeps its last four bytes for the record.
  int compressible() const { return GetParam().key_length - (GetParam().duplicates ? 4 : 0); }

  // Keys from a small alphabet with shared prefixes, runs of blanks and
  // bytes below the blank, so that compression meets its edge cases.
  key_bytes random_key(std::uint32_t record) {
    static const std::uint8_t alphabet[] = {'A', 'B', ' ', 0x01, '!', 'Z', 0xFE};
    const int m = compressible();
    key_bytes k(static_cast<std::size_t>(GetParam().key_length), ' ');
    // Shape 0 fills every compressible byte. The other shapes fill a random 0..m-byte prefix and
    // leave blanks after it, which gives pad runs. Shapes 0 to 2 begin with two bytes of A or B,
    // so neighbouring keys share leads.
    const int shape = static_cast<int>(rng() % 4);
    const int body = shape == 0 ? m : static_cast<int>(rng() % (m + 1));
    for (int i = 0; i < body; ++i) {
      k[i] = (i < 2 && shape != 3) ? static_cast<std::uint8_t>('A' + rng() % 2)
                                   : alphabet[rng() % std::size(alphabet)];
    }
    if (GetParam().duplicates) {
      // Writes the record big-endian into the suffix, as read_node decodes it: record 0x105 gives
      // 00 00 01 05. Equal bodies with different records are therefore distinct keys.
      for (int i = 0; i < 4; ++i) k[m + i] = static_cast<std::uint8_t>(record >> (24 - 8 * i));
    }
    return k;
  }

  void verify(int step) {
    SCOPED_TRACE("seed " + std::to_string(GetParam().seed) + " after step " + std::to_string(step));
    std::vector<std::pair<key_bytes, std::uint32_t>> leaves;
    // The independent reader must accept the tree and list exactly the model's keys and records,
    // in order.
    ASSERT_EQ(check_tree(fs.contents("P.IDX"), 0, leaves), "");
    ASSERT_EQ(leaves.size(), model.size());
    auto it = model.begin();
    for (const auto& [key, rec] : leaves) {
      ASSERT_EQ(key, it->first);
      ASSERT_EQ(rec, it->second);
      ++it;
    }
    const std::size_t len = static_cast<std::size_t>(GetParam().key_length);
    key_bytes out(len);
    // First to last.
    std::size_t seen = 0;
    // The forward walk counts seen up to the leaf count, and the backward walk below counts it
    // back to 0; each walk must end with error code 0.
    for (position p = first_key(mgr, 0, out); p != 0; p = next_key(mgr, 0, out)) {
      ASSERT_LT(seen, leaves.size());
      ASSERT_EQ(out, leaves[seen].first);
      ASSERT_EQ(p, leaves[seen].second);
      ++seen;
    }
    ASSERT_EQ(mgr.error_code(), 0);
    ASSERT_EQ(seen, leaves.size());
    // Last to first.
    for (position p = last_key(mgr, 0, out); p != 0; p = previous_key(mgr, 0, out)) {
      ASSERT_GT(seen, 0u);
      --seen;
      ASSERT_EQ(out, leaves[seen].first);
      ASSERT_EQ(p, leaves[seen].second);
    }
    ASSERT_EQ(mgr.error_code(), 0);
    ASSERT_EQ(seen, 0u);
    // Searches for random probes.
    for (int i = 0; i < 20; ++i) {
      // Probe records are below 64, so in a duplicates member a probe can match only keys whose
      // stored record is also below 64.
      const key_bytes probe = random_key(static_cast<std::uint32_t>(rng() % 64));
      const auto lower = model.lower_bound(probe);
      const position at_least = find_at_least(mgr, 0, probe, out);
      if (lower == model.end()) {
        ASSERT_EQ(at_least, 0u);
      } else {
        ASSERT_EQ(at_least, lower->second);
        ASSERT_EQ(out, lower->first);
      }
      const auto exact = model.find(probe);
      ASSERT_EQ(find_key(mgr, 0, probe), exact == model.end() ? 0u : exact->second);
    }
  }

  memory_file_system fs;
  manager mgr{fs};
  std::mt19937 rng;
  std::map<key_bytes, std::uint32_t, key_order> model{key_order{0}};
};

TEST_P(TreeModel, RandomAddsAndDeletesMatchTheModel) {
  const tree_case& c = GetParam();
  SCOPED_TRACE("seed " + std::to_string(c.seed));
  constexpr int steps = 6000;
  constexpr int batch = 250;
  for (int step = 1; step <= steps; ++step) {
    // Grow for the first two thirds, then mostly shrink.
    const bool grow = (rng() % 100) < (step < 2 * steps / 3 ? 65u : 35u);
    if (grow || model.empty()) {
      const std::uint32_t rec = 1 + static_cast<std::uint32_t>(rng() % 4096);
      const key_bytes k = random_key(rec);
      // In a duplicates member the record is part of the key, so a repeat needs the same body and
      // the same record.
      const bool present = model.count(k) != 0;
      const int rc = add_key(mgr, 0, k, rec);
      ASSERT_EQ(rc, present ? err::key_exists : 0) << "seed " << c.seed << " step " << step;
      if (!present) model.emplace(k, rec);
    } else if (rng() % 10 == 0) {
      // Absent key, or a present unique key with another record position.
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      if (c.duplicates) {
        key_bytes k = it->first;
        // Flipping bit 0x40 of the first byte usually gives a key that is not in the model; the
        // delete is tried only when it truly is absent.
        k[0] ^= 0x40;
        if (model.count(k) == 0) {
          ASSERT_EQ(delete_key(mgr, 0, k, 7), err::key_not_found) << "seed " << c.seed;
        }
      } else {
        // Deleting a unique key with a record one above the stored one must be refused.
        ASSERT_EQ(delete_key(mgr, 0, it->first, it->second + 1), err::key_other_position)
            << "seed " << c.seed << " step " << step;
      }
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      ASSERT_EQ(delete_key(mgr, 0, it->first, it->second), 0) << "seed " << c.seed << " step " << step;
      model.erase(it);
    }
    // Every 250 steps, 24 times in all, the whole tree and every search path are checked; a fatal
    // assertion inside verify ends the test here.
    if (step % batch == 0) {
      verify(step);
      if (HasFatalFailure()) return;
    }
  }
  // Empty the member completely: all nodes stay, every search finds nothing.
  while (!model.empty()) {
    auto it = model.begin();
    ASSERT_EQ(delete_key(mgr, 0, it->first, it->second), 0) << "seed " << c.seed;
    model.erase(it);
  }
  verify(steps + 1);
  // Deleting every key must not clear the member's root position.
  EXPECT_NE(mgr.peek(0)->header.root_position, 0u);
}

// Five key types times two duplicate settings times two node sizes give 20 cases, plus 3 more
// below; seeds count up from one start, so every case gets its own seed.
std::vector<tree_case> all_cases() {
  std::vector<tree_case> cases;
  unsigned seed = 20240601;
  for (std::uint8_t type : {0, 4, 8, 12, 1}) {
    for (bool dup : {false, true}) {
      cases.push_back({type, dup, 1, dup ? 12 : 10, seed++});
      cases.push_back({type, dup, 4, dup ? 24 : 20, seed++});
    }
  }
  // Long keys in small nodes: entry lengths differ most, splits must move.
  cases.push_back({8, false, 1, 24, seed++});
  cases.push_back({12, false, 1, 24, seed++});
  cases.push_back({12, true, 1, 28, seed++});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, TreeModel, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace keyfile_test
