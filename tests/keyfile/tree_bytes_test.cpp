// Whole nodes and headers after known sequences of operations, with the
// expected bytes laid out by hand from the documented node format.
#include <gtest/gtest.h>

#include <cstdio>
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

// One node image: 14-byte header, the entries from key-area offset 0, zeros,
// and (leaves) the high key at its slot.
bytes node_image(int size, std::uint32_t right, std::uint32_t left, int count, int leaf,
                 const bytes& entries, const bytes& high_key = {}, int high_offset = 0) {
  bytes b(static_cast<std::size_t>(size), 0);
  put32(b, 0, right);
  put32(b, 4, left);
  put16(b, 8, static_cast<std::uint16_t>(count));
  put16(b, 10, static_cast<std::uint16_t>(entries.size()));
  b[12] = static_cast<std::uint8_t>(leaf);
  b[13] = 0;
  std::copy(entries.begin(), entries.end(), b.begin() + 14);
  std::copy(high_key.begin(), high_key.end(), b.begin() + 14 + high_offset);
  return b;
}

// Appends a 4-byte little-endian pointer.
void ptr(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void add(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

std::uint32_t u32(const bytes& f, std::size_t at) {
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}

bytes padded(const std::string& s, std::size_t n, char fill = ' ') {
  bytes b(n, static_cast<std::uint8_t>(fill));
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

bytes numbered(const char* fmt, int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, i);
  return text(buf);
}

class TreeBytes : public kf_test {
 protected:
  explicit TreeBytes(int sectors = 4) : kf_test(sectors) {}
  void make_index(int key_length, std::uint8_t key_type, std::uint8_t dup = 0) {
    ASSERT_EQ(mgr.create_index_file(0, "T.IDX", static_cast<std::uint16_t>(key_length), key_type,
                                    dup, 0, 4096, 2),
              0);
  }
  bytes& idx() { return file("T.IDX"); }
  std::string check() {
    std::vector<std::pair<key_bytes, std::uint32_t>> leaves;
    return check_tree(idx(), 0, leaves);
  }
};

class TreeBytes128 : public TreeBytes {
 protected:
  TreeBytes128() : TreeBytes(1) {}
};

TEST_F(TreeBytes, FirstKeyMakesARootLeafWithAnFFHighKey) {
  make_index(32, 0);
  const bytes key = padded("SMITH, JOHN", 32);
  ASSERT_EQ(add_key(mgr, 0, key, 141), 0);
  const bytes& f = idx();
  ASSERT_EQ(f.size(), 4096u);
  EXPECT_EQ(u32(f, 40), 512u);   // root_position
  EXPECT_EQ(u32(f, 28), 1023u);  // logical_end
  EXPECT_EQ(u32(f, 32), 4095u);  // physical_end
  bytes entries;
  ptr(entries, 141);
  add(entries, key);
  // Unique 32-byte keys: 13 slots, high key at key-area offset 36*12+4 = 436,
  // node bytes 450..481.
  const bytes expect = node_image(512, 0, 0, 1, 1, entries, bytes(32, 0xFF), 436);
  EXPECT_EQ(slice(f, 512, 512), expect);
  EXPECT_EQ(slice(f, 512 + 450, 32), bytes(32, 0xFF));
  EXPECT_EQ(slice(f, 1024, 4096 - 1024), bytes(4096 - 1024, 0xFF));
}

TEST_F(TreeBytes, FirstLeafSplitKeepsSixEntriesLeftAndMakesAnInteriorRoot) {
  make_index(32, 0);
  std::vector<bytes> keys;
  for (int i = 1; i <= 13; ++i) {
    keys.push_back(padded(std::string(reinterpret_cast<const char*>(numbered("KEY%03d", i).data()), 6), 32));
    ASSERT_EQ(add_key(mgr, 0, keys.back(), 1000u + i), 0) << i;
  }
  const bytes& f = idx();
  // 12 entries fill the leaf (432 of 436 bytes); the 13th splits it at 13 div 2.
  bytes left_entries, right_entries;
  for (int i = 1; i <= 6; ++i) {
    ptr(left_entries, 1000u + i);
    add(left_entries, keys[i - 1]);
  }
  for (int i = 7; i <= 13; ++i) {
    ptr(right_entries, 1000u + i);
    add(right_entries, keys[i - 1]);
  }
  EXPECT_EQ(slice(f, 512, 512), node_image(512, 1024, 0, 6, 1, left_entries, keys[5], 436));
  EXPECT_EQ(slice(f, 1024, 512), node_image(512, 0, 512, 7, 1, right_entries, bytes(32, 0xFF), 436));
  bytes root_entries;
  ptr(root_entries, 512);
  add(root_entries, keys[5]);
  ptr(root_entries, 1024);
  add(root_entries, bytes(32, 0xFF));
  EXPECT_EQ(slice(f, 1536, 512), node_image(512, 0, 0, 2, 0, root_entries));
  EXPECT_EQ(u32(f, 40), 1536u);
  EXPECT_EQ(u32(f, 28), 2047u);
  EXPECT_EQ(check(), "");
}

TEST_F(TreeBytes128, FirstRootSplitGrowsANewRootAboveTheOldOne) {
  // 8-byte unique keys in 128-byte nodes: leaves hold 8 entries (96 of 100
  // bytes), interior nodes 9 (108 of 114). Rising keys split the rightmost
  // leaf 4 + 5; the tenth leaf splits the root 5 + 5.
  make_index(8, 0);
  auto key = [](int i) { return numbered("K%07d", i); };
  for (int i = 1; i <= 41; ++i) ASSERT_EQ(add_key(mgr, 0, key(i), 5000u + i), 0) << i;
  const bytes& f = idx();
  // Node positions: L0 128, L1 256, old root 384, then L2.. L9 at 512 + 128 j,
  // the new interior node 1536, the new root 1664.
  auto leaf_pos = [](int j) -> std::uint32_t { return j == 0 ? 128 : j == 1 ? 256 : 512 + 128 * (j - 2); };
  bytes old_root;
  for (int j = 0; j <= 4; ++j) {
    ptr(old_root, leaf_pos(j));
    add(old_root, key(4 * j + 4));
  }
  EXPECT_EQ(slice(f, 384, 128), node_image(128, 1536, 0, 5, 0, old_root));
  bytes right_interior;
  for (int j = 5; j <= 8; ++j) {
    ptr(right_interior, leaf_pos(j));
    add(right_interior, key(4 * j + 4));
  }
  ptr(right_interior, leaf_pos(9));
  add(right_interior, bytes(8, 0xFF));
  EXPECT_EQ(slice(f, 1536, 128), node_image(128, 0, 0, 5, 0, right_interior));
  bytes new_root;
  ptr(new_root, 384);
  add(new_root, key(20));
  ptr(new_root, 1536);
  add(new_root, bytes(8, 0xFF));
  EXPECT_EQ(slice(f, 1664, 128), node_image(128, 0, 0, 2, 0, new_root));
  // The last two leaves; the high key slot is at 12 * 8 + 4 = 100.
  bytes l8, l9;
  for (int i = 33; i <= 36; ++i) {
    ptr(l8, 5000u + i);
    add(l8, key(i));
  }
  for (int i = 37; i <= 41; ++i) {
    ptr(l9, 5000u + i);
    add(l9, key(i));
  }
  EXPECT_EQ(slice(f, leaf_pos(8), 128), node_image(128, leaf_pos(9), leaf_pos(7), 4, 1, l8, key(36), 100));
  EXPECT_EQ(slice(f, leaf_pos(9), 128), node_image(128, 0, leaf_pos(8), 5, 1, l9, bytes(8, 0xFF), 100));
  EXPECT_EQ(u32(f, 40), 1664u);
  EXPECT_EQ(check(), "");
}

TEST_F(TreeBytes128, DeletingTheMiddleOfThreeSharedKeysGivesTheThirdItsBytesBack) {
  make_index(8, KEY_LEAD);
  ASSERT_EQ(add_key(mgr, 0, text("ABCD0000"), 11), 0);
  ASSERT_EQ(add_key(mgr, 0, text("ABCDEFG0"), 33), 0);
  ASSERT_EQ(add_key(mgr, 0, text("ABCDEF00"), 22), 0);  // between: shortens the next entry
  // E = 9, 8 slots, high key at 13 * 7 + 4 = 95.
  bytes three;
  ptr(three, 11);
  three.push_back(0);
  add(three, text("ABCD0000"));
  ptr(three, 22);
  three.push_back(4);
  add(three, text("EF00"));
  ptr(three, 33);
  three.push_back(6);
  add(three, text("G0"));
  EXPECT_EQ(slice(idx(), 128, 128), node_image(128, 0, 0, 3, 1, three, bytes(8, 0xFF), 95));
  ASSERT_EQ(delete_key(mgr, 0, text("ABCDEF00"), 22), 0);
  bytes two;
  ptr(two, 11);
  two.push_back(0);
  add(two, text("ABCD0000"));
  ptr(two, 33);
  two.push_back(4);
  add(two, text("EFG0"));
  EXPECT_EQ(slice(idx(), 128, 128), node_image(128, 0, 0, 2, 1, two, bytes(8, 0xFF), 95));
  EXPECT_EQ(find_key(mgr, 0, text("ABCDEFG0")), 33u);
  EXPECT_EQ(check(), "");
}

// Regression: a key with trailing blanks inserted before an entry whose
// lead reached into those blanks left that lead in place; deleting the key
// later damaged the entry after it.
TEST_F(TreeBytes128, LeadIntoTheBlanksOfANewKeyIsStoredAgain) {
  make_index(8, KEY_LEAD | KEY_PAD);
  const bytes p = text("A   \x01QQQ");
  const bytes n = text("A   !QQQ");
  const bytes k = text("A       ");
  ASSERT_EQ(add_key(mgr, 0, p, 1), 0);
  ASSERT_EQ(add_key(mgr, 0, n, 3), 0);
  ASSERT_EQ(add_key(mgr, 0, k, 2), 0);
  // E = 10, 8 slots, high key at 14 * 7 + 4 = 102.
  bytes three;
  ptr(three, 1);
  add(three, {0, 0});
  add(three, p);
  ptr(three, 2);
  add(three, {1, 7});  // shares "A" (capped by its own 7 blanks), stores nothing
  ptr(three, 3);
  add(three, {1, 0});  // shares only what k stores
  add(three, text("   !QQQ"));
  EXPECT_EQ(slice(idx(), 128, 128), node_image(128, 0, 0, 3, 1, three, bytes(8, 0xFF), 102));
  EXPECT_EQ(check(), "");
  ASSERT_EQ(delete_key(mgr, 0, k, 2), 0);
  bytes two;
  ptr(two, 1);
  add(two, {0, 0});
  add(two, p);
  ptr(two, 3);
  add(two, {1, 0});
  add(two, text("   !QQQ"));
  EXPECT_EQ(slice(idx(), 128, 128), node_image(128, 0, 0, 2, 1, two, bytes(8, 0xFF), 102));
  EXPECT_EQ(find_key(mgr, 0, n), 3u);
  EXPECT_EQ(find_key(mgr, 0, p), 1u);
}

// A node written with such a borrowed lead (by an older writer) still loses
// the key cleanly: the bytes the next entry needs come from its own key.
TEST_F(TreeBytes128, DeletingAKeyWhoseBlanksWereBorrowedKeepsTheNextKey) {
  make_index(8, KEY_LEAD | KEY_PAD);
  const bytes p = text("A   \x01QQQ");
  const bytes n = text("A   !QQQ");
  const bytes k = text("A       ");
  ASSERT_EQ(add_key(mgr, 0, p, 1), 0);
  ASSERT_EQ(mgr.close_file(0), 0);
  bytes old;
  ptr(old, 1);
  add(old, {0, 0});
  add(old, p);
  ptr(old, 2);
  add(old, {1, 7});
  ptr(old, 3);
  add(old, {4, 0});  // lead 4 reaches into k's blanks
  add(old, text("!QQQ"));
  bytes& f = idx();
  const bytes image = node_image(128, 0, 0, 3, 1, old, bytes(8, 0xFF), 102);
  std::copy(image.begin(), image.end(), f.begin() + 128);
  ASSERT_EQ(mgr.open_file(0, "T.IDX", 2), 0);
  EXPECT_EQ(find_key(mgr, 0, n), 3u);
  ASSERT_EQ(delete_key(mgr, 0, k, 2), 0);
  bytes two;
  ptr(two, 1);
  add(two, {0, 0});
  add(two, p);
  ptr(two, 3);
  add(two, {1, 0});
  add(two, text("   !QQQ"));
  EXPECT_EQ(slice(f, 128, 128), node_image(128, 0, 0, 2, 1, two, bytes(8, 0xFF), 102));
  EXPECT_EQ(find_key(mgr, 0, n), 3u);
}

// Regression: the middle split point counts entries, not bytes; with
// compressed entries of very different lengths a half could pass its
// capacity and the high key was written over entry bytes.
TEST_F(TreeBytes128, CompressedSplitMovesToTheNearestPointWhereBothHalvesFit) {
  make_index(24, KEY_PAD);  // E = 25, 3 slots, leaf capacity 62, high key at 62
  const bytes s1 = padded("A", 24), s2 = padded("B", 24), s3 = padded("E", 24);
  const bytes l1(24, 'C'), l2(24, 'D');
  ASSERT_EQ(add_key(mgr, 0, s1, 1), 0);
  ASSERT_EQ(add_key(mgr, 0, s2, 2), 0);
  ASSERT_EQ(add_key(mgr, 0, l1, 3), 0);
  ASSERT_EQ(add_key(mgr, 0, s3, 5), 0);
  ASSERT_EQ(add_key(mgr, 0, l2, 4), 0);  // 6+6+29+29+6 = 76 bytes: split
  // In the middle (2 | 3) the right half would need 29+29+6 = 64 > 62 bytes;
  // the nearest fitting point keeps three entries left.
  bytes left;
  ptr(left, 1);
  add(left, {23, 'A'});
  ptr(left, 2);
  add(left, {23, 'B'});
  ptr(left, 3);
  left.push_back(0);
  add(left, l1);
  bytes right;
  ptr(right, 4);
  right.push_back(0);
  add(right, l2);
  ptr(right, 5);
  add(right, {23, 'E'});
  EXPECT_EQ(slice(idx(), 128, 128), node_image(128, 256, 0, 3, 1, left, l1, 62));
  EXPECT_EQ(slice(idx(), 256, 128), node_image(128, 0, 128, 2, 1, right, bytes(24, 0xFF), 62));
  bytes root;
  ptr(root, 128);
  root.push_back(0);
  add(root, l1);
  ptr(root, 256);
  root.push_back(0);
  add(root, bytes(24, 0xFF));
  EXPECT_EQ(slice(idx(), 384, 128), node_image(128, 0, 0, 2, 0, root));
  for (const auto& [key, rec] : {std::pair{s1, 1u}, {s2, 2u}, {l1, 3u}, {l2, 4u}, {s3, 5u}}) {
    EXPECT_EQ(find_key(mgr, 0, key), rec);
  }
  EXPECT_EQ(check(), "");
}

TEST_F(TreeBytes, DuplicatesLeafCarriesNoPointerAndOrdersByPosition) {
  make_index(22, 0, 1);  // 18 user bytes + 4-byte suffix; 22 leaf slots, high key at 462
  const bytes user = padded("JONES", 22);
  ASSERT_EQ(add_key(mgr, 0, user, 0x0300), 0);
  ASSERT_EQ(add_key(mgr, 0, user, 0x0200), 0);
  EXPECT_EQ(add_key(mgr, 0, user, 0x0200), err::key_exists);
  bytes entries;
  bytes k1 = user, k2 = user;
  k1[18] = 0, k1[19] = 0, k1[20] = 2, k1[21] = 0;
  k2[18] = 0, k2[19] = 0, k2[20] = 3, k2[21] = 0;
  add(entries, k1);
  add(entries, k2);
  EXPECT_EQ(slice(idx(), 512, 512), node_image(512, 0, 0, 2, 1, entries, bytes(22, 0xFF), 462));
  // A zero suffix finds the lowest position with that user key.
  bytes out(22);
  bytes probe = user;
  std::fill(probe.begin() + 18, probe.end(), 0);
  EXPECT_EQ(find_at_least(mgr, 0, probe, out), 0x0200u);
  EXPECT_EQ(out, k1);
  EXPECT_EQ(delete_unique_key(mgr, 0, user), 0u);
  EXPECT_EQ(mgr.error_code(), err::unique_delete_on_duplicates);
}

}  // namespace
}  // namespace keyfile_test
