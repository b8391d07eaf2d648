// Opening and searching damaged index files ends in an error code or the
// fatal stop, never in a read outside a buffer, a crash or a hang.
#include <gtest/gtest.h>

#include <random>

#include "keyfile/error_codes.h"
#include "keyfile/key_insert.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"
#include "tests/keyfile/fuzz/damaged_index.h"
#include "tests/keyfile/kf_fixture.h"

namespace keyfile_test {
namespace {

using namespace keyfile;

TEST(DamagedFiles, SeedsAreSoundIndexFiles) {
  const auto seeds = seed_index_images();
  ASSERT_EQ(seeds.size(), 6u);
  for (const auto& s : seeds) {
    const damage_outcome o = open_and_search_damaged(s);
    EXPECT_EQ(o.open_code, 0);
    EXPECT_EQ(o.fatal_code, 0);
    EXPECT_GT(o.operations, 20);
  }
}

// Every header byte and a seeded sample of node bytes, each set to a few
// values, plus truncations. Run under the sanitizers, any read outside a
// buffer fails the test.
TEST(DamagedFiles, DamagedSeedsEndInAnErrorOrAFatalStop) {
  std::mt19937 rng(4711);
  int runs = 0, refused = 0, fatal = 0;
  for (const auto& seed : seed_index_images()) {
    auto run = [&](const bytes& image) {
      const damage_outcome o = open_and_search_damaged(image);
      ++runs;
      refused += o.open_code != 0;
      fatal += o.fatal_code != 0;
    };
    const std::size_t header_end = std::min<std::size_t>(seed.size(), 128);
    for (std::size_t at = 0; at < header_end; ++at) {
      for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF},
                             static_cast<std::uint8_t>(seed[at] ^ 0x01)}) {
        bytes image = seed;
        image[at] = v;
        run(image);
      }
    }
    for (int i = 0; i < 300; ++i) {
      bytes image = seed;
      const std::size_t at = 128 + rng() % (seed.size() - 128);
      image[at] = static_cast<std::uint8_t>(rng());
      if (i % 3 == 0) image[128 + rng() % (seed.size() - 128)] = static_cast<std::uint8_t>(rng());
      run(image);
    }
    for (std::size_t cut : {std::size_t{0}, std::size_t{10}, std::size_t{64}, std::size_t{200},
                            seed.size() / 2, seed.size() - 1}) {
      run(bytes(seed.begin(), seed.begin() + static_cast<long>(cut)));
    }
  }
  EXPECT_GT(runs, 2000);
  EXPECT_GT(refused, 0);
  EXPECT_GT(fatal, 0);
}

class DamagedNodes : public kf_test {
 protected:
  DamagedNodes() : kf_test(1) {}
  // A three-level-capable index of 8-byte keys in 128-byte nodes.
  void build(std::uint8_t type, int keys) {
    ASSERT_EQ(mgr.create_index_file(0, "D.IDX", 8, type, 0, 0, 4096, 2), 0);
    for (int i = 1; i <= keys; ++i) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "K%07d", i);
      ASSERT_EQ(add_key(mgr, 0, text(buf), static_cast<position>(i)), 0);
    }
    ASSERT_EQ(mgr.close_file(0), 0);
  }
  int reopen() { return mgr.open_file(0, "D.IDX", 2); }
  bytes& f() { return file("D.IDX"); }
  std::uint32_t root() { return f()[40] | (f()[41] << 8) | (f()[42] << 16) | (f()[43] << 24); }
  bytes out = bytes(8);
};

TEST_F(DamagedNodes, NodeOfAnotherMemberIsFatal231) {
  build(0, 20);
  f()[root() + 13] = 1;
  ASSERT_EQ(reopen(), 0);
  expect_fatal([&] { (void)find_key(mgr, 0, text("K0000005")); }, err::fatal_read_member);
}

TEST_F(DamagedNodes, BytesUsedBeyondTheKeyAreaIsFatal231) {
  build(0, 5);
  put16(f(), 128 + 10, 200);
  ASSERT_EQ(reopen(), 0);
  expect_fatal([&] { (void)first_key(mgr, 0, out); }, err::fatal_read_member);
}

TEST_F(DamagedNodes, CompressedCountsBeyondTheKeyAreFatal233) {
  build(KEY_LEAD, 5);
  f()[128 + 14 + 4] = 3;  // lead of the first entry
  ASSERT_EQ(reopen(), 0);
  expect_fatal([&] { (void)find_key(mgr, 0, text("K0000003")); }, err::fatal_entry_counts);
}

TEST_F(DamagedNodes, RootBeyondTheFileEndGivesAShortRead) {
  build(0, 5);
  put32(f(), 40, 1u << 20);
  ASSERT_EQ(reopen(), 0);
  EXPECT_EQ(find_key(mgr, 0, text("K0000003")), 0u);
  EXPECT_EQ(mgr.error_code(), err::short_read);
  EXPECT_EQ(add_key(mgr, 0, text("K0000009"), 9), err::short_read);
}

TEST_F(DamagedNodes, ChildPointerZeroIsFatal) {
  build(0, 20);
  put32(f(), root() + 14, 0);  // first child of the root
  ASSERT_EQ(reopen(), 0);
  expect_fatal([&] { (void)first_key(mgr, 0, out); }, err::fatal_first_key_zero);
  expect_fatal([&] { (void)find_key(mgr, 0, text("K0000001")); }, err::fatal_search_zero);
  expect_fatal([&] { (void)add_key(mgr, 0, text("K0000000"), 3); }, err::fatal_add_zero);
}

TEST_F(DamagedNodes, EmptyLeavesLinkedInACircleDoNotHang) {
  build(0, 5);
  // The root leaf emptied, its high key lowered and its right link to itself.
  put16(f(), 128 + 8, 0);
  put16(f(), 128 + 10, 0);
  put32(f(), 128, 128);
  ASSERT_EQ(reopen(), 0);
  expect_fatal([&] { (void)find_at_least(mgr, 0, text("K0000001"), out); }, err::fatal_search_zero);
  expect_fatal([&] { (void)first_key(mgr, 0, out); }, err::fatal_first_key_zero);
}

TEST_F(DamagedNodes, CapacityFieldsThatDoNotFitTheNodeAreRefused) {
  build(0, 5);
  put16(f(), 54, 40);  // leaf_max_entries: the high key slot would lie past the node
  EXPECT_EQ(reopen(), err::nodes_too_small);
  put16(f(), 54, 9);
  put16(f(), 50, 500);  // leaf_capacity larger than the key area
  EXPECT_EQ(reopen(), err::nodes_too_small);
}

TEST_F(DamagedNodes, MemberHeaderWithAnotherNumberIsRefused) {
  ASSERT_EQ(mgr.create_index_file(0, "M.IDX", 8, 0, 0, 1, 4096, 2), 0);
  ASSERT_EQ(mgr.define_member(0, 8, 0, 0, 1), 0);
  ASSERT_EQ(mgr.close_file(0), 0);
  file("M.IDX")[64 + 62] = 2;
  EXPECT_EQ(mgr.open_file(0, "M.IDX", 2), err::member_range);
  EXPECT_EQ(mgr.peek(1)->state, entry_state::free_slot);
}

}  // namespace
}  // namespace keyfile_test
