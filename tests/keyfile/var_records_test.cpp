// Variable-length records and their space index, with the documented worked
// values (S = 128 nodes).
#include "keyfile/var_records.h"

#include <gtest/gtest.h>

#include "keyfile/error_codes.h"
#include "keyfile/isam.h"
#include "keyfile/key_search.h"
#include "keyfile/manager.h"
#include "tests/keyfile/isam_test_support.h"

namespace keyfile {
namespace {

using bytes = std::vector<std::uint8_t>;

class VarRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m.start_files(3, 10, 1), 0);  // 1 sector: 128-byte nodes
    // MODE_VARIABLE is what lets the variable-record calls accept file 0; a data file created
    // without it is refused with wrong_file_kind.
    ASSERT_EQ(m.create_data_file(0, dir / "VAR.DAT", 20, 1024, MODE_PERMANENT | MODE_VARIABLE), 0);
  }
  void TearDown() override {
    (void)m.close_file(0);
    m.stop();
  }
  block_header header(position p) {
    block_header h;
    EXPECT_EQ(read_block_header(m, 0, p, h), 0);
    return h;
  }
  // A block of `space` bytes that is free and in the space index.
  position free_block(std::uint16_t space) {
    // Allocating and then freeing is how these tests put a block of a chosen space into the space
    // index.
    position p = new_var_record(m, 0, space);
    EXPECT_NE(p, 0u);
    EXPECT_EQ(free_var_record(m, 0, p), 0);
    return p;
  }
  // Space index entries as (space, position), in key order.
  std::vector<std::pair<int, position>> space_entries() {
    std::vector<std::pair<int, position>> out;
    std::array<std::uint8_t, max_key_length> k{};
    // first_key and next_key walk the file's space index in key order and fill k with each key; a
    // returned position of 0 ends the walk.
    for (position p = first_key(m, 0, k); p != 0; p = next_key(m, 0, k)) {
      // The first two key bytes hold the space, high byte first, so {0, 184} reads as 184 and key
      // order lists smaller spaces first.
      out.emplace_back(k[0] * 256 + k[1], p);
    }
    return out;
  }

  testing::temp_dir dir;
  posix_file_system fs;
  manager m{fs};
};

TEST_F(VarRecords, FirstBlockOfNewFileStartsAt134) {
  position p = new_var_record(m, 0, 10);
  EXPECT_EQ(p, 134u);
  EXPECT_EQ(m.last_serial(), 1u);
  block_header h = header(p);
  EXPECT_EQ(h.mark, block_in_use);
  EXPECT_EQ(h.space, 10);
  bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // A write of exactly the block's space is accepted; the read gives the bytes back and reports
  // their count through len, and var_record_length reads the same 10.
  ASSERT_EQ(write_var_record(m, 0, p, data), 0);
  bytes back(10);
  std::uint16_t len = 0;
  ASSERT_EQ(read_var_record(m, 0, p, back, &len), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(len, 10);
  EXPECT_EQ(var_record_length(m, 0, p), 10);
}

TEST_F(VarRecords, TenBytesInto200ByteBlockCutsOffA184ByteFreeBlock) {
  position p = free_block(200);
  position q = new_var_record(m, 0, 10);
  ASSERT_EQ(q, p);  // best fit takes the free block
  ASSERT_EQ(write_var_record(m, 0, q, bytes(10, 'x')), 0);
  EXPECT_EQ(header(q).space, 10);
  // Worked split: the 10 used bytes plus a 6-byte header end at q + 16, where the rest begins, and
  // 200 - 10 - 6 = 184 bytes of space stay free and go into the index.
  block_header rest = header(q + 16);
  EXPECT_EQ(rest.mark, block_free);
  EXPECT_EQ(rest.space, 184);
  EXPECT_EQ(space_entries(), (std::vector<std::pair<int, position>>{{184, q + 16}}));
}

TEST_F(VarRecords, HundredFiftyBytesInto200ByteBlockKeepsItWhole) {
  position p = free_block(200);
  // A 150-byte request takes the whole 200-byte block; the header keeps space 200 with data_length
  // 150, and no leftover is split off or indexed.
  ASSERT_EQ(new_var_record(m, 0, 150), p);
  ASSERT_EQ(write_var_record(m, 0, p, bytes(150, 'y')), 0);
  block_header h = header(p);
  EXPECT_EQ(h.space, 200);
  EXPECT_EQ(h.data_length, 150);
  EXPECT_TRUE(space_entries().empty());
}

TEST_F(VarRecords, FreeingMergesWithTheFollowingFreeBlockOnly) {
  position a = new_var_record(m, 0, 30);
  position b = new_var_record(m, 0, 40);
  position c = new_var_record(m, 0, 50);
  position guard = new_var_record(m, 0, 10);
  ASSERT_NE(guard, 0u);
  ASSERT_EQ(free_var_record(m, 0, c), 0);
  ASSERT_EQ(free_var_record(m, 0, b), 0);  // followed by free c: merged
  // Freeing b absorbs the free c behind it: 40 + 6 + 50 = 96, one entry at b and none for c.
  EXPECT_EQ(space_entries(), (std::vector<std::pair<int, position>>{{40 + 6 + 50, b}}));
  ASSERT_EQ(free_var_record(m, 0, guard), 0);  // preceded by free b: separate
  ASSERT_EQ(free_var_record(m, 0, a), 0);      // followed by free b: merged
  // a absorbs b's merged block, 30 + 6 + 96 = 132, but not guard beyond it; guard keeps its own
  // entry of 10, listed first because its space is smaller.
  EXPECT_EQ(space_entries(),
            (std::vector<std::pair<int, position>>{{10, guard}, {30 + 6 + 96, a}}));
}

TEST_F(VarRecords, BestFitTakesTheSmallestLargeEnoughBlockThenTheLowerPosition) {
  std::vector<position> blocks;
  for (std::uint16_t size : {80, 120, 120}) {
    blocks.push_back(new_var_record(m, 0, size));
    ASSERT_NE(new_var_record(m, 0, 5), 0u);  // keeps the free blocks apart
  }
  for (position p : blocks) ASSERT_EQ(free_var_record(m, 0, p), 0);
  // For 100 bytes the 80 is too small and the two 120s tie on space, so the lower position,
  // blocks[1], wins over blocks[2].
  EXPECT_EQ(new_var_record(m, 0, 100), blocks[1]);
}

TEST_F(VarRecords, ReadingFreeBlockGives158AndTooSmallBufferGives153) {
  position p = new_var_record(m, 0, 20);
  ASSERT_EQ(write_var_record(m, 0, p, bytes(20, 'z')), 0);
  bytes small(19);
  // A buffer one byte short of the stored 20 is refused, not filled with a cut record.
  EXPECT_EQ(read_var_record(m, 0, p, small), err::buffer_too_short);
  ASSERT_EQ(free_var_record(m, 0, p), 0);
  bytes buf(64);
  // Once freed, the block's mark no longer says in use, so the read fails; position 0 has its own
  // codes for read and for write.
  EXPECT_EQ(read_var_record(m, 0, p, buf), err::block_not_in_use);
  EXPECT_EQ(read_var_record(m, 0, 0, buf), err::position_zero);
  EXPECT_EQ(write_var_record(m, 0, 0, bytes(3, 1)), err::block_position_zero);
}

TEST_F(VarRecords, ZeroLengthRecordAndLongerThanBlockAreRefused) {
  position p = new_var_record(m, 0, 8);
  EXPECT_EQ(write_var_record(m, 0, p, bytes(9, 1)), err::record_longer_than_block);
  bytes empty(1);
  // The span points at real memory but has length 0.
  EXPECT_EQ(write_var_record(m, 0, p, std::span<const std::uint8_t>(empty.data(), 0)),
            err::record_length_zero);
}

TEST_F(VarRecords, FixedLengthFileIsRefusedWith48) {
  ASSERT_EQ(m.create_data_file(1, dir / "FIX.DAT", 20, 1024, MODE_PERMANENT), 0);
  // On a fixed-length file new_var_record signals failure as position 0 and leaves the cause in
  // error_code(); var_record_length likewise returns 0.
  EXPECT_EQ(new_var_record(m, 1, 10), 0u);
  EXPECT_EQ(m.error_code(), err::wrong_file_kind);
  EXPECT_EQ(var_record_length(m, 1, 40), 0);
  EXPECT_EQ(m.error_code(), err::wrong_file_kind);
  (void)m.close_file(1);
}

TEST(VarRecordsIsam, StepsForwardOverFreeAndNodeBlocksAndRefusesPreviousAndLast) {
  testing::temp_dir dir;
  posix_file_system fs;
  // The manager used here is the one inside the ISAM context, reached as c.files, so isam_init
  // runs before the file is created in it.
  isam_context c(fs);
  ASSERT_EQ(isam_init(c, 3, 7, 1), 0);
  manager& m = c.files;
  ASSERT_EQ(m.create_data_file(0, dir / "VAR.DAT", 4, 1024, MODE_PERMANENT | MODE_VARIABLE), 0);
  std::vector<position> recs;
  for (int i = 0; i < 4; ++i) {
    position p = new_var_record(m, 0, 8);
    ASSERT_EQ(write_var_record(m, 0, p, bytes(8, static_cast<std::uint8_t>('a' + i))), 0);
    recs.push_back(p);
  }
  ASSERT_EQ(free_var_record(m, 0, recs[1]), 0);  // makes a node block too
  bytes buf(64);
  std::string seen;
  // isam_first and isam_next step through the variable file in position order, passing over the
  // freed 'b' block and the index node block, so only a, c and d are seen; the loop stops at the
  // first nonzero return.
  for (int r = isam_first(c, 0, buf); r == 0; r = isam_next(c, 0, buf)) {
    seen += static_cast<char>(buf[0]);
  }
  EXPECT_EQ(seen, "acd");
  // Running off the end is reported as no_record in the context.
  EXPECT_EQ(c.isam_error, err::no_record);
  // Stepping backward, jumping to the end and adding are all refused on a variable-length file.
  EXPECT_EQ(isam_previous(c, 0, buf), err::wrong_file_kind);
  EXPECT_EQ(isam_last(c, 0, buf), err::wrong_file_kind);
  bytes rec(8, 'q');
  EXPECT_EQ(isam_add(c, 0, rec), err::wrong_file_kind);
  (void)m.close_file(0);
  m.stop();
}

}  // namespace
}  // namespace keyfile
