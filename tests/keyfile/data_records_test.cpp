// Fixed-length records: positions, growth, the deleted-record chain.
#include <gtest/gtest.h>

#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/manager.h"
#include "tests/keyfile/kf_fixture.h"

namespace keyfile_test {
namespace {

using namespace keyfile;

class DataRecords : public kf_test {
 protected:
  // Each test starts from a fresh data file 0 with 47-byte records, a 4096-byte extension step and
  // mode 2.
  DataRecords() { EXPECT_EQ(mgr.create_data_file(0, "DIALVET.DAT", 47, 4096, 2), 0); }
  bytes& dat() { return file("DIALVET.DAT"); }
  // Reads a little-endian 32-bit header field. The top byte is widened to uint32 before the 24-bit
  // shift, so values of 0x80 and above do not overflow the promoted int.
  std::uint32_t header32(std::size_t at) {
    const bytes& f = dat();
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
  }
};

// The first record sits right after the 141-byte header area. Record i starts at 141 + 47*i. The
// 84th record (i = 83) starts at 4042 and ends at 4088. The 85th would start at 4089 and end at
// 4135, which is past 4095, so the file grows by one 4096 step.
TEST_F(DataRecords, RecordsFollowTheHeaderAreaAndThe85thGrowsTheFileTo8192) {
  for (std::uint32_t i = 0; i < 84; ++i) {
    ASSERT_EQ(new_record(mgr, 0), 141 + 47 * i) << i;
    if (i == 0) {
      // The new file holds only the 141-byte header area, so the first record already grows it to
      // 4096. The unused tail is filled with 0xFF.
      ASSERT_EQ(dat().size(), 4096u);
      EXPECT_EQ(slice(dat(), 141, 4096 - 141), bytes(4096 - 141, 0xFF));
    }
  }
  EXPECT_EQ(dat().size(), 4096u);
  EXPECT_EQ(new_record(mgr, 0), 4089u);
  ASSERT_EQ(dat().size(), 8192u);
  EXPECT_EQ(slice(dat(), 4096, 4096), bytes(4096, 0xFF));
  EXPECT_EQ(header32(20), 85u);  // active_count
  EXPECT_EQ(header32(36), 85u);  // serial_counter
  // 4135 is 4089 + 47 - 1, the last byte of the 85th record. The physical end 8191 is the last
  // byte of the grown file.
  EXPECT_EQ(header32(28), 4135u);  // logical_end
  EXPECT_EQ(header32(32), 8191u);  // physical_end
  EXPECT_EQ(mgr.last_serial(), 85u);
}

// With 652-byte records the header area is exactly one record long, so records start at 652 and
// step by 652.
TEST(DataRecordsUsers, FirstUserRecordIsAt652) {
  memory_file_system fs;
  manager m(fs);
  ASSERT_EQ(m.start_files(6, 10, 4), 0);
  ASSERT_EQ(m.create_data_file(0, "USERS.DAT", 652, 4096, 2), 0);
  EXPECT_EQ(new_record(m, 0), 652u);
  EXPECT_EQ(new_record(m, 0), 1304u);
}

// The chain is last-in first-out. After both frees the head is b, and b links to a. The serial
// counter ends at 4 because each of the four new_record calls consumes one serial, while frees do
// not.
TEST_F(DataRecords, DeletedRecordsAreReusedNewestFirst) {
  const position a = new_record(mgr, 0);
  const position b = new_record(mgr, 0);
  const bytes rec(47, 'r');
  ASSERT_EQ(write_record(mgr, 0, a, rec), 0);
  ASSERT_EQ(write_record(mgr, 0, b, rec), 0);
  ASSERT_EQ(free_record(mgr, 0, a), 0);
  ASSERT_EQ(free_record(mgr, 0, b), 0);
  // Deletion marks: 0xFF then the previous chain head, LE; the rest unchanged.
  bytes mark_b(47, 'r');
  // A deleted record is marked by 0xFF in byte 0, then the old chain head as 32-bit LE in bytes
  // 1..4. a was freed first, so its link is 0, which ends the chain.
  mark_b[0] = 0xFF;
  put32(mark_b, 1, a);
  EXPECT_EQ(slice(dat(), b, 47), mark_b);
  bytes mark_a(47, 'r');
  mark_a[0] = 0xFF;
  put32(mark_a, 1, 0);
  EXPECT_EQ(slice(dat(), a, 47), mark_a);
  EXPECT_EQ(header32(24), b);  // free_chain
  EXPECT_EQ(header32(20), 0u);
  EXPECT_EQ(new_record(mgr, 0), b);
  EXPECT_EQ(new_record(mgr, 0), a);
  EXPECT_EQ(header32(24), 0u);
  EXPECT_EQ(header32(20), 2u);
  EXPECT_EQ(header32(36), 4u);
}

// A record already marked deleted is refused with 32, and the file bytes and active count stay as
// they were.
TEST_F(DataRecords, DeletingTheSameRecordTwiceGives32AndChangesNothing) {
  const position a = new_record(mgr, 0);
  ASSERT_EQ(free_record(mgr, 0, a), 0);
  const bytes before = dat();
  EXPECT_EQ(free_record(mgr, 0, a), err::already_deleted);
  EXPECT_EQ(dat(), before);
  EXPECT_EQ(mgr.peek(0)->header.active_count, 0u);
}

TEST_F(DataRecords, BrokenChainGives31AndConsumesOnlyTheSerial) {
  const position a = new_record(mgr, 0);
  ASSERT_EQ(free_record(mgr, 0, a), 0);
  // Overwriting the mark byte makes the chain head point at a record that is not marked deleted.
  dat()[a] = 'X';  // no longer marked deleted
  // new_record returns 0 and sets 31. The chain head stays a and no record becomes active, but the
  // serial counter still moves from 1 to 2. last_serial reads 0 for the failed call.
  EXPECT_EQ(new_record(mgr, 0), 0u);
  EXPECT_EQ(mgr.error_code(), err::broken_free_chain);
  const file_header& h = mgr.peek(0)->header;
  EXPECT_EQ(h.active_count, 0u);
  EXPECT_EQ(h.free_chain, a);
  EXPECT_EQ(h.serial_counter, 2u);
  EXPECT_EQ(mgr.last_serial(), 0u);
}

TEST_F(DataRecords, ExhaustedSerialNumbersGive44) {
  // With the counter at its maximum, no further serial can be issued, so new_record fails before
  // it takes a record.
  mgr.use_file(0)->header.serial_counter = 0xFFFFFFFFu;
  EXPECT_EQ(new_record(mgr, 0), 0u);
  EXPECT_EQ(mgr.error_code(), err::serials_exhausted);
  EXPECT_EQ(mgr.peek(0)->header.active_count, 0u);
}

// Position 0 and any position past logical_end are refused. The buffer must hold a whole record:
// both an empty span and a 46-byte span give no_buffer.
TEST_F(DataRecords, PositionsAndBuffersAreChecked) {
  const position a = new_record(mgr, 0);
  bytes buf(47);
  EXPECT_EQ(read_record(mgr, 0, 0, buf), err::position_zero);
  const std::uint32_t end = mgr.peek(0)->header.logical_end;
  EXPECT_EQ(read_record(mgr, 0, end + 1, buf), err::position_beyond_end);
  EXPECT_EQ(read_record(mgr, 0, a, std::span<std::uint8_t>()), err::no_buffer);
  bytes small(46);
  EXPECT_EQ(read_record(mgr, 0, a, small), err::no_buffer);
  EXPECT_EQ(write_record(mgr, 0, a, text(std::string(47, 'w'))), 0);
  EXPECT_EQ(read_record(mgr, 0, a, buf), 0);
  EXPECT_EQ(buf, text(std::string(47, 'w')));
  EXPECT_EQ(record_count(mgr, 0), 1u);
}

}  // namespace
}  // namespace keyfile_test
