// Searches, walks and the refusals and fatal stops of the index operations.
#include <gtest/gtest.h>

#include <cstdio>

#include "keyfile/error_codes.h"
#include "keyfile/key_delete.h"
#include "keyfile/key_insert.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"
#include "keyfile/node_pool.h"
#include "tests/keyfile/kf_fixture.h"

namespace keyfile_test {
namespace {

using namespace keyfile;

// Eight-byte keys: K followed by seven digits, so k8(155) is K0000155 and byte order matches
// number order.
bytes k8(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%07d", i);
  return text(buf);
}

class TreeSearch : public kf_test {
 protected:
  TreeSearch() : kf_test(1) {
    // Every test starts with S.IDX in slot 0, with 8-byte keys, key type 0 and no duplicates.
    EXPECT_EQ(mgr.create_index_file(0, "S.IDX", 8, 0, 0, 0, 4096, 2), 0);
  }
  void fill(int from, int to, int step) {
    for (int i = from; i <= to; i += step) ASSERT_EQ(add_key(mgr, 0, k8(i), static_cast<position>(i)), 0);
  }
  // Filled with q so a test can see that a call overwrote it.
  bytes out = bytes(8, 'q');
};

TEST_F(TreeSearch, EmptyIndexFindsNothingEverywhere) {
  EXPECT_EQ(find_key(mgr, 0, k8(1)), 0u);
  EXPECT_EQ(mgr.peek(0)->current_node, 0u);
  EXPECT_EQ(mgr.peek(0)->current_entry, 0);
  // On an empty index every search and walk returns 0 and sets the first output byte to 0.
  for (auto op : {&find_at_least, &find_greater, &find_less, &find_at_most}) {
    out[0] = 'q';
    EXPECT_EQ(op(mgr, 0, k8(1), out), 0u);
    EXPECT_EQ(out[0], 0);
  }
  for (auto op : {&first_key, &last_key, &next_key, &previous_key}) {
    out[0] = 'q';
    EXPECT_EQ(op(mgr, 0, out), 0u);
    EXPECT_EQ(out[0], 0);
  }
  EXPECT_EQ(mgr.error_code(), 0);
  EXPECT_EQ(delete_key(mgr, 0, k8(1), 1), err::key_not_found);
}

TEST_F(TreeSearch, AfterAFailedFindTheWalkContinuesAroundTheGap) {
  // Keys K0000010 to K0000400 in steps of 10, each with a record equal to its number.
  fill(10, 400, 10);  // several leaves and levels in 128-byte nodes
  EXPECT_EQ(find_key(mgr, 0, k8(155)), 0u);
  EXPECT_EQ(next_key(mgr, 0, out), 170u);  // the first greater key is the position itself
  EXPECT_EQ(find_key(mgr, 0, k8(155)), 0u);
  // After the same failed find, previous_key returns 150, the key just below the gap.
  EXPECT_EQ(previous_key(mgr, 0, out), 150u);
  EXPECT_EQ(out, k8(150));
  EXPECT_EQ(find_at_least(mgr, 0, k8(155), out), 160u);
  EXPECT_EQ(out, k8(160));
  EXPECT_EQ(find_greater(mgr, 0, k8(160), out), 170u);
  EXPECT_EQ(find_less(mgr, 0, k8(160), out), 150u);
  // find_at_most takes an equal key when one exists, and otherwise the next lower key.
  EXPECT_EQ(find_at_most(mgr, 0, k8(165), out), 160u);
  EXPECT_EQ(find_at_most(mgr, 0, k8(160), out), 160u);
  EXPECT_EQ(out, k8(160));
  // Beyond every key.
  EXPECT_EQ(find_at_least(mgr, 0, k8(999), out), 0u);
  EXPECT_EQ(find_less(mgr, 0, k8(999), out), 400u);
  const bytes ff(8, 0xFF);
  // An all-0xFF key has the same bytes as the rightmost high key, yet it is absent until added and
  // then found like any other key.
  EXPECT_EQ(find_key(mgr, 0, ff), 0u);
  EXPECT_EQ(add_key(mgr, 0, ff, 7), 0);
  EXPECT_EQ(find_key(mgr, 0, ff), 7u);
  // Before every key: previous_key at the first key ends the walk.
  EXPECT_EQ(first_key(mgr, 0, out), 10u);
  EXPECT_EQ(previous_key(mgr, 0, out), 0u);
  // Walking off the front clears the current node.
  EXPECT_EQ(mgr.peek(0)->current_node, 0u);
}

TEST_F(TreeSearch, EmptiedLeavesArePassedInBothDirections) {
  fill(1, 60, 1);
  // Deleting 1-30 and 45-60 leaves only 31-44, with emptied leaves at both ends of the leaf chain.
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(delete_key(mgr, 0, k8(i), static_cast<position>(i)), 0);
  for (int i = 45; i <= 60; ++i) ASSERT_EQ(delete_key(mgr, 0, k8(i), static_cast<position>(i)), 0);
  EXPECT_EQ(first_key(mgr, 0, out), 31u);
  EXPECT_EQ(last_key(mgr, 0, out), 44u);
  EXPECT_EQ(find_at_least(mgr, 0, k8(2), out), 31u);
  EXPECT_EQ(find_key(mgr, 0, k8(2)), 0u);
  EXPECT_EQ(find_key(mgr, 0, k8(59)), 0u);
  EXPECT_EQ(next_key(mgr, 0, out), 0u);
  EXPECT_EQ(find_key(mgr, 0, k8(50)), 0u);
  EXPECT_EQ(previous_key(mgr, 0, out), 44u);
  // The first new key goes back into the leaf where it belongs.
  const std::uint32_t end = mgr.peek(0)->header.logical_end;
  EXPECT_EQ(add_key(mgr, 0, k8(3), 3), 0);
  // An unchanged logical_end shows that the add reused an emptied leaf and allocated no node.
  EXPECT_EQ(mgr.peek(0)->header.logical_end, end);
  EXPECT_EQ(first_key(mgr, 0, out), 3u);
}

TEST_F(TreeSearch, AddAndDeleteRefusals) {
  fill(1, 3, 1);
  // The refusals in turn: an existing key, record 0, a wrong record and a missing key.
  EXPECT_EQ(add_key(mgr, 0, k8(2), 9), err::key_exists);
  EXPECT_EQ(add_key(mgr, 0, k8(4), 0), err::key_position_zero);
  EXPECT_EQ(delete_key(mgr, 0, k8(2), 9), err::key_other_position);
  EXPECT_EQ(find_key(mgr, 0, k8(2)), 2u);
  EXPECT_EQ(delete_key(mgr, 0, k8(7), 7), err::key_not_found);
  EXPECT_EQ(delete_unique_key(mgr, 0, k8(2)), 2u);
  // delete_unique_key returns the deleted record, and 0 with error code key_not_found once the key
  // is gone.
  EXPECT_EQ(delete_unique_key(mgr, 0, k8(2)), 0u);
  EXPECT_EQ(mgr.error_code(), err::key_not_found);
  // A 7-byte key given to an 8-byte member is refused with no_buffer.
  EXPECT_EQ(add_key(mgr, 0, bytes(7, 'x'), 5), err::no_buffer);
  ASSERT_EQ(mgr.close_file(0), 0);
  // Reopened read-only, adds and deletes are refused while finds still work.
  ASSERT_EQ(mgr.open_file(0, "S.IDX", MODE_READ_ONLY), 0);
  EXPECT_EQ(add_key(mgr, 0, k8(5), 5), err::read_only);
  EXPECT_EQ(delete_key(mgr, 0, k8(1), 1), err::read_only);
  EXPECT_EQ(find_key(mgr, 0, k8(3)), 3u);
  EXPECT_EQ(key_count(mgr, 0), 0u);
}

TEST_F(TreeSearch, ReverseComparisonOrdersByTheLastByteFirst) {
  ASSERT_EQ(mgr.create_index_file(1, "R.IDX", 3, KEY_REVERSE, 0, 0, 4096, 2), 0);
  for (const char* k : {"AAB", "BBA", "CAA", "ABC"}) {
    // Each key's record is the code of its first character.
    ASSERT_EQ(add_key(mgr, 1, text(k), static_cast<position>(k[0])), 0);
  }
  bytes o(3);
  std::string order;
  for (position p = first_key(mgr, 1, o); p != 0; p = next_key(mgr, 1, o)) {
    order += std::string(o.begin(), o.end()) + " ";
  }
  // CAA and BBA tie on their last byte A and split on the middle one; AAB and ABC follow by their
  // last bytes B and C.
  EXPECT_EQ(order, "CAA BBA AAB ABC ");
  EXPECT_LT(compare_keys(mgr, text("CAA").data(), text("BBA").data(), 3, KEY_REVERSE), 0);
  // A forward compare returns -3 when the first difference is at the third byte; key type 5 stops
  // with fatal_key_type.
  EXPECT_EQ(compare_keys(mgr, text("ABCD").data(), text("ABXD").data(), 4, 0), -3);
  expect_fatal([&] { (void)compare_keys(mgr, text("A").data(), text("B").data(), 1, 5); },
               err::fatal_key_type);
}

TEST_F(TreeSearch, NodeRoutinesStopOnMisuse) {
  fill(1, 3, 1);
  // Each misuse throws a fatal error with its own code: node 0, entry 5 of a 3-entry node, a
  // negative write count, and a buffer whose member byte no longer matches.
  expect_fatal([&] { (void)get_node(mgr, 0, 0); }, err::fatal_node_zero);
  node_buffer* b = get_node(mgr, mgr.peek(0)->header.root_position, 0);
  ASSERT_NE(b, nullptr);
  expect_fatal([&] { (void)position_entry(mgr, *b, 5); }, err::fatal_entry_number);
  expect_fatal([&] { (void)write_node(mgr, *b, -1); }, err::fatal_write_negative);
  b->member_number = 3;
  expect_fatal([&] { (void)write_node(mgr, *b, b->entry_count); }, err::fatal_write_member);
  // Puts the member byte back before the buffer is used again.
  b->member_number = 0;
  ASSERT_EQ(mgr.create_index_file(1, "DUP.IDX", 8, 0, 1, 0, 4096, 2), 0);
  ASSERT_EQ(add_key(mgr, 1, k8(1), 5), 0);
  node_buffer* d = get_node(mgr, mgr.peek(1)->header.root_position, 1);
  ASSERT_NE(d, nullptr);
  // In a duplicates leaf, entry_pointer yields record 5 from the key suffix, while asking for a
  // child pointer is fatal.
  EXPECT_EQ(entry_pointer(mgr, *d, 1), 5u);
  expect_fatal([&] { (void)child_pointer(mgr, *d, 1); }, err::fatal_child_of_dup_leaf);
}

TEST_F(TreeSearch, BufferStampsAreRenumberedInOrderWhenTheCounterWouldWrap) {
  auto& buffers = mgr.pool().buffers;
  ASSERT_EQ(buffers.size(), 6u);
  const std::uint16_t stamps[] = {0, 0xFFF0, 0xFFF5, 0xFFF2, 0, 0xFFFF};
  for (std::size_t i = 0; i < 6; ++i) buffers[i].lru_stamp = stamps[i];
  // With the counter at 0xFFFF, the next touch must renumber the stamps.
  mgr.pool().stamp_counter = 0xFFFF;
  touch_buffer(mgr, buffers[1]);
  // Old order 1 < 3 < 2 < 5 becomes 1, 2, 3, 4; never-used buffers stay 0;
  // the buffer just used takes the next stamp above all.
  EXPECT_EQ(buffers[0].lru_stamp, 0);
  EXPECT_EQ(buffers[1].lru_stamp, 5);
  EXPECT_EQ(buffers[2].lru_stamp, 3);
  EXPECT_EQ(buffers[3].lru_stamp, 2);
  EXPECT_EQ(buffers[4].lru_stamp, 0);
  EXPECT_EQ(buffers[5].lru_stamp, 4);
  // The counter ends at the stamp it has just handed out.
  EXPECT_EQ(mgr.pool().stamp_counter, 5);
}

TEST_F(TreeSearch, ATenthInteriorLevelIsFatal240) {
  // 30-byte keys in 128-byte nodes: three entries per interior node and two
  // per leaf, so rising keys build a tall tree quickly.
  ASSERT_EQ(mgr.create_index_file(1, "TALL.IDX", 30, 0, 0, 0, 4096, 2), 0);
  // Rising keys keep splitting the rightmost path until a descent meets too many levels; added
  // counts the keys accepted before the stop.
  int added = 0;
  try {
    for (; added < 200000; ++added) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%030d", added);
      ASSERT_EQ(add_key(mgr, 1, text(buf), static_cast<position>(added + 1)), 0);
    }
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_error& e) {
    EXPECT_EQ(e.code(), err::fatal_too_deep);
  }
  // The root split that made a tenth interior level went through (a new root
  // needs no descent); the next descent met it.
  int depth = 0;
  // Following child pointers down from the root counts the levels: 10 interior levels plus the
  // leaf give 11.
  for (position pos = mgr.peek(1)->header.root_position; pos != 0;) {
    node_buffer* b = get_node(mgr, pos, 1);
    ASSERT_NE(b, nullptr);
    ++depth;
    if (b->leaf_flag == 1) break;
    pos = child_pointer(mgr, *b, 1);
  }
  EXPECT_EQ(depth, 11);
  EXPECT_GT(added, 100);
}

TEST_F(TreeSearch, AnAllBlankKeyIsStoredAsPadsOnly) {
  // In a KEY_PAD member with 8-byte keys, a key of eight blanks becomes pad count 8 with no stored
  // bytes.
  ASSERT_EQ(mgr.create_index_file(1, "P.IDX", 8, KEY_PAD, 0, 0, 4096, 2), 0);
  ASSERT_EQ(add_key(mgr, 1, text("        "), 9), 0);
  const bytes& f = file("P.IDX");
  // Entry: pointer 09 00 00 00, pad_count 8, no stored bytes.
  EXPECT_EQ(slice(f, 128 + 10, 2), (bytes{5, 0}));  // bytes_used
  EXPECT_EQ(slice(f, 128 + 14, 5), (bytes{9, 0, 0, 0, 8}));
  EXPECT_EQ(find_key(mgr, 1, text("        ")), 9u);
}

}  // namespace
}  // namespace keyfile_test
