// File table, file headers, growth, handle limit and fatal stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/file_header.h"
#include "keyfile/manager.h"
#include "keyfile/posix_file_system.h"
#include "tests/keyfile/kf_fixture.h"

namespace keyfile_test {
namespace {

using namespace keyfile;

// Expected header bytes, laid out by hand from the documented table.
struct header_values {
  // Each field maps to a fixed header offset in expected_header. The two 8-bit fields go to bytes
  // 17 and 18.
  std::uint16_t node_size = 0, record_length = 0, extension = 0, mode = 0, kind = 0;
  std::uint8_t key_type = 0, duplicates = 0;
  std::uint32_t active = 0, free_chain = 0, logical_end = 0, physical_end = 0, serial = 0, root = 0;
  std::uint16_t leaf_cap = 0, interior_cap = 0, leaf_max = 0, interior_max = 0, key_length = 0;
  std::uint16_t member_count = 0, member_number = 0;
};
// Builds the 64-byte header as the format expects it: format id 97 at offset 0, then 16- and
// 32-bit little-endian fields. Offsets that are not set (12..16, 19, 44..49) stay zero.
bytes expected_header(const header_values& v) {
  bytes b(64, 0);
  put16(b, 0, 97);
  put16(b, 2, v.node_size);
  put16(b, 4, v.record_length);
  put16(b, 6, v.extension);
  put16(b, 8, v.mode);
  put16(b, 10, v.kind);
  b[17] = v.key_type;
  b[18] = v.duplicates;
  put32(b, 20, v.active);
  put32(b, 24, v.free_chain);
  put32(b, 28, v.logical_end);
  put32(b, 32, v.physical_end);
  put32(b, 36, v.serial);
  put32(b, 40, v.root);
  put16(b, 50, v.leaf_cap);
  put16(b, 52, v.interior_cap);
  put16(b, 54, v.leaf_max);
  put16(b, 56, v.interior_max);
  put16(b, 58, v.key_length);
  put16(b, 60, v.member_count);
  put16(b, 62, v.member_number);
  return b;
}

class FileLayer : public kf_test {};

// A data file of 47-byte records is created as just its 141-byte header area: the 64-byte header
// plus 77 zero bytes. Its logical and physical ends are 140, the index of the last byte. Data
// files store duplicates as 1.
TEST_F(FileLayer, NewDoorDataFileHas141ByteHeaderArea) {
  ASSERT_EQ(mgr.create_data_file(0, "DIALVET.DAT", 47, 4096, 2), 0);
  const bytes& f = file("DIALVET.DAT");
  ASSERT_EQ(f.size(), 141u);
  header_values v;
  v.record_length = 47;
  v.extension = 4096;
  v.mode = 2;
  v.duplicates = 1;
  v.logical_end = v.physical_end = 140;
  EXPECT_EQ(slice(f, 0, 64), expected_header(v));
  EXPECT_EQ(slice(f, 64, 77), bytes(77, 0));
}

// The data header area for 47-byte records is 141, and for 652-byte records it is one record. For
// 512-byte nodes, one member needs a 512-byte index header area and eight members need 1024.
TEST_F(FileLayer, UserDataFileHeaderAreaIsOneRecordOf652) {
  ASSERT_EQ(mgr.create_data_file(0, "USERS.DAT", 652, 4096, 2), 0);
  EXPECT_EQ(file("USERS.DAT").size(), 652u);
  EXPECT_EQ(mgr.peek(0)->header.logical_end, 651u);
  EXPECT_EQ(data_header_area(47), 141);
  EXPECT_EQ(data_header_area(652), 652);
  EXPECT_EQ(index_header_area(1, 512), 512u);
  EXPECT_EQ(index_header_area(8, 512), 1024u);
}

// Creating index file 1 with one further member reserves entry 2 until define_member fills it.
// Both members' 64-byte headers share the one 512-byte node area, at offsets 0 and 64. The rest of
// the area stays zero.
TEST_F(FileLayer, IndexFileWithOneFurtherMemberHas512ByteHeaderArea) {
  ASSERT_EQ(mgr.create_index_file(1, "X.IDX", 32, 0, 0, 1, 4096, 2), 0);
  EXPECT_EQ(mgr.peek(2)->state, entry_state::reserved);
  ASSERT_EQ(mgr.define_member(1, 22, 0, 1, 1), 0);
  const bytes& f = file("X.IDX");
  ASSERT_EQ(f.size(), 512u);
  header_values m0;
  m0.node_size = 512;
  m0.extension = 4096;
  m0.mode = 2;
  m0.kind = 1;
  m0.logical_end = m0.physical_end = 511;
  m0.leaf_cap = 436;
  m0.interior_cap = 498;
  m0.leaf_max = 13;
  m0.interior_max = 13;
  m0.key_length = 32;
  m0.member_count = 1;
  EXPECT_EQ(slice(f, 0, 64), expected_header(m0));
  header_values m1;
  m1.node_size = 512;
  // The member header carries 0xFFFF and 0xFFFFFFFF in the fields that only member 0 uses:
  // extension, mode, ends and member count.
  m1.extension = 0xFFFF;
  m1.mode = 0xFFFF;
  m1.kind = 1;
  m1.duplicates = 1;
  m1.logical_end = m1.physical_end = 0xFFFFFFFF;
  m1.leaf_cap = 462;
  m1.interior_cap = 498;
  m1.leaf_max = 22;
  m1.interior_max = 19;
  m1.key_length = 22;
  m1.member_count = 0xFFFF;
  m1.member_number = 1;
  EXPECT_EQ(slice(f, 64, 64), expected_header(m1));
  EXPECT_EQ(slice(f, 128, 384), bytes(384, 0));
}

// Capacities for 512-byte nodes: 32-byte unique keys give 13 entries per leaf and interior node.
// 22-byte keys with duplicates give 22 leaf and 19 interior entries. A 64-byte key with type 12
// needs a 66-byte entry, leaving room for 7 interior entries.
TEST(Capacities, WorkedValuesFor512ByteNodes) {
  const capacities u = index_capacities(512, 32, 0, false);
  EXPECT_EQ(u.interior_max_entries, 13);
  EXPECT_EQ(u.leaf_max_entries, 13);
  EXPECT_EQ(u.interior_capacity, 498);
  EXPECT_EQ(u.leaf_capacity, 436);
  const capacities d = index_capacities(512, 22, 0, true);
  EXPECT_EQ(d.interior_max_entries, 19);
  EXPECT_EQ(d.leaf_max_entries, 22);
  EXPECT_EQ(d.leaf_capacity, 462);
  EXPECT_EQ(entry_width(64, 12), 66);
  EXPECT_EQ(index_capacities(512, 64, 12, false).interior_max_entries, 7);
}

// Decoding then encoding returns every byte unchanged, including reserved ones. An input shorter
// than 64 bytes decodes to a default header.
TEST(HeaderCodec, ReservedBytesSurviveDecodeAndEncode) {
  bytes raw(64);
  for (int i = 0; i < 64; ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const header_bytes again = encode_header(decode_header(raw.data(), raw.size()));
  EXPECT_EQ(bytes(again.begin(), again.end()), raw);
  EXPECT_EQ(decode_header(raw.data(), 63), file_header{});  // short input is not read
}

// A valid door data file, then one header byte range changed per case.
struct open_case {
  const char* name;
  std::size_t offset;
  std::vector<std::uint8_t> value;
  // The open_file return value expected after `value` is copied over the header at `offset`.
  int expected;
};

class OpenRefusals : public kf_test, public ::testing::WithParamInterface<open_case> {};

// The file is closed first so open_file reads the damaged bytes from storage. A refusal must leave
// entry 0 free, hold no handle and leave the file bytes unchanged.
TEST_P(OpenRefusals, DamagedHeaderIsRefusedWithItsCode) {
  ASSERT_EQ(mgr.create_data_file(0, "D.DAT", 47, 4096, 2), 0);
  ASSERT_EQ(mgr.close_file(0), 0);
  bytes& f = file("D.DAT");
  const open_case& c = GetParam();
  std::copy(c.value.begin(), c.value.end(), f.begin() + static_cast<long>(c.offset));
  const bytes damaged = f;
  EXPECT_EQ(mgr.open_file(0, "D.DAT", 2), c.expected);
  EXPECT_EQ(mgr.error_code(), c.expected);
  EXPECT_EQ(mgr.peek(0)->state, entry_state::free_slot);
  EXPECT_EQ(mgr.open_handles(), 0);
  EXPECT_EQ(f, damaged);  // a refused open writes nothing
}

// Update flag byte 16: 0x63 gives 15, any other nonzero value gives 14. A format id of 96 instead
// of 97 gives 43. A node size of 1024 gives 40. A member count or member number on a data file is
// refused, as is a key type of 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefusals,
    ::testing::Values(open_case{"UpdateFlag63", 16, {0x63}, 15},
                      open_case{"UpdateFlagOther", 16, {0x01}, 14},
                      open_case{"FormatId", 0, {96, 0}, 43},
                      open_case{"NodeSizeAboveBuffers", 2, {0x00, 0x04}, 40},
                      open_case{"FileKind3", 10, {3, 0}, 13},
                      open_case{"KeyLength65", 58, {65, 0}, 45},
                      open_case{"MemberCount32", 60, {32, 0}, 23},
                      open_case{"MemberNumber1", 62, {1, 0}, 23},
                      open_case{"DataFileWithMembers", 60, {1, 0}, 14},
                      open_case{"KeyType2", 17, {2}, 52},
                      open_case{"RecordLengthZero", 4, {0, 0}, 21}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLayer, RefusalsOfCreateOpenAndClose) {
  ASSERT_EQ(mgr.create_data_file(0, "D.DAT", 47, 4096, 2), 0);
  const bytes before = file("D.DAT");
  // A second create on an existing name is refused without touching that file, and the requested
  // slot stays free.
  EXPECT_EQ(mgr.create_data_file(1, "D.DAT", 47, 4096, 2), err::data_file_exists);
  EXPECT_EQ(file("D.DAT"), before);
  EXPECT_EQ(mgr.peek(1)->state, entry_state::free_slot);
  ASSERT_EQ(mgr.create_index_file(1, "D.IDX", 10, 0, 0, 1, 4096, 2), 0);
  EXPECT_EQ(mgr.create_index_file(4, "D.IDX", 10, 0, 0, 0, 4096, 2), err::index_file_exists);
  // Four bytes is too short for a data record, while five is accepted.
  EXPECT_EQ(mgr.create_data_file(4, "E.DAT", 4, 4096, 2), err::record_too_short);
  EXPECT_EQ(mgr.create_data_file(4, "E.DAT", 5, 4096, 2), 0);
  EXPECT_EQ(mgr.create_data_file(10, "F.DAT", 47, 4096, 2), err::file_number_range);
  // Index file 9 with one further member would also need entry 10, so the range check covers the
  // member entries.
  EXPECT_EQ(mgr.create_index_file(9, "F.IDX", 10, 0, 0, 1, 4096, 2), err::file_number_range);
  EXPECT_EQ(mgr.create_index_file(5, "F.IDX", 10, 0, 0, 32, 4096, 2), err::member_range);
  EXPECT_EQ(mgr.create_data_file(0, "G.DAT", 47, 4096, 2), err::file_number_in_use);
  // File 3 itself is free, but its one member would need entry 4, which E.DAT already holds.
  EXPECT_EQ(mgr.create_index_file(3, "G.IDX", 10, 0, 0, 1, 4096, 2), err::file_number_in_use);
  EXPECT_EQ(mgr.open_file(0, "D.DAT", 2), err::file_number_in_use);
  // Index file 1 was created with one further member, so member number 2 is out of range.
  EXPECT_EQ(mgr.define_member(1, 10, 0, 0, 2), err::member_range);
  EXPECT_EQ(mgr.define_member(1, 65, 0, 0, 1), err::key_too_long);
  EXPECT_EQ(mgr.define_member(1, 10, 3, 0, 1), err::bad_key_type);
  EXPECT_EQ(mgr.define_member(1, 10, 0, 0, 1), 0);
  EXPECT_EQ(mgr.define_member(1, 10, 0, 0, 1), err::file_number_in_use);
  // Entry 2 is a member of index file 1 and cannot be closed by itself.
  EXPECT_EQ(mgr.close_file(2), err::member_range);
  EXPECT_EQ(mgr.close_file(7), err::file_not_open);
  EXPECT_EQ(mgr.close_file(-1), err::file_number_range);
  EXPECT_EQ(mgr.create_index_file(5, "H.IDX", 65, 0, 0, 0, 4096, 2), err::key_too_long);
  EXPECT_EQ(mgr.create_index_file(5, "H.IDX", 10, 2, 0, 0, 4096, 2), err::bad_key_type);
  EXPECT_EQ(mgr.create_index_file(5, "H.IDX", 10, 3, 0, 0, 4096, 2), err::bad_key_type);
  // A refused index create leaves no file behind.
  EXPECT_FALSE(fs.exists("H.IDX"));
}

TEST(FileLayerStart, StartParametersAndNotStarted) {
  memory_file_system fs;
  manager m(fs);
  // Before start_files, use_file returns null and records not_started.
  EXPECT_EQ(m.use_file(0), nullptr);
  EXPECT_EQ(m.error_code(), err::not_started);
  // Of the values shown, a first parameter of 2 is refused and 3 is accepted. A third parameter of
  // 0 and a negative second parameter are refused. A second start needs a stop in between, and
  // stop empties the table.
  EXPECT_EQ(m.start_files(2, 10, 4), err::bad_start_parameters);
  EXPECT_EQ(m.start_files(3, 10, 0), err::bad_start_parameters);
  EXPECT_EQ(m.start_files(3, -1, 4), err::bad_start_parameters);
  EXPECT_EQ(m.start_files(3, 10, 4), 0);
  EXPECT_EQ(m.start_files(3, 10, 4), err::already_started);
  m.stop();
  EXPECT_EQ(m.table_size(), 0);
  EXPECT_EQ(m.start_files(6, 10, 4), 0);
}

// An index file made by a manager started with 8 as the third parameter is copied to the fixture's
// storage. There open_file refuses it with node_size_too_large.
TEST_F(FileLayer, NodeSizeLargerThanBuffersIsRefused) {
  memory_file_system big_fs;
  manager big(big_fs);
  ASSERT_EQ(big.start_files(6, 10, 8), 0);
  ASSERT_EQ(big.create_index_file(0, "U.IDX", 10, 0, 0, 0, 4096, 2), 0);
  ASSERT_EQ(big.close_file(0), 0);
  fs.contents("U.IDX") = big_fs.contents("U.IDX");
  EXPECT_EQ(mgr.open_file(1, "U.IDX", 2), err::node_size_too_large);
}

// Mode 9 opens without writing anything. In memory the mode becomes MODE_READ_ONLY, so new_record
// fails with read_only. Reopening with mode 0 rewrites the stored mode, whose low byte is at
// offset 8.
TEST_F(FileLayer, ModeNineOpensReadOnlyAndKeepsTheStoredMode) {
  ASSERT_EQ(mgr.create_data_file(0, "D.DAT", 47, 4096, 2), 0);
  ASSERT_EQ(mgr.close_file(0), 0);
  const bytes before = file("D.DAT");
  ASSERT_EQ(mgr.open_file(0, "D.DAT", 9), 0);
  EXPECT_EQ(mgr.peek(0)->header.file_mode, MODE_READ_ONLY);
  EXPECT_EQ(file("D.DAT"), before);
  EXPECT_EQ(new_record(mgr, 0), 0u);
  EXPECT_EQ(mgr.error_code(), err::read_only);
  ASSERT_EQ(mgr.close_file(0), 0);
  // A different writable mode is stored in the header.
  ASSERT_EQ(mgr.open_file(0, "D.DAT", 0), 0);
  EXPECT_EQ(file("D.DAT")[8], 0);
}

TEST_F(FileLayer, GrowthFillsWithFFInExtensionSteps) {
  ASSERT_EQ(mgr.create_data_file(0, "D.DAT", 47, 4096, 2), 0);
  file_entry* e = mgr.use_file(0);
  ASSERT_NE(e, nullptr);
  // extend_file returns where the new space begins, which is 141 here. It pads the file up to the
  // next 4096 boundary with 0xFF.
  EXPECT_EQ(mgr.extend_file(*e, 47), 141u);
  const bytes& f = file("D.DAT");
  ASSERT_EQ(f.size(), 4096u);
  EXPECT_EQ(slice(f, 141, 4096 - 141), bytes(4096 - 141, 0xFF));
  EXPECT_EQ(e->header.physical_end, 4095u);
  // A growth as large as the extension size is taken as it is, without fill.
  EXPECT_EQ(mgr.extend_file(*e, 8000), 188u);
  EXPECT_EQ(e->header.physical_end, e->header.logical_end);
  EXPECT_EQ(f.size(), 4096u);
  // Past 4 GB.
  EXPECT_EQ(mgr.extend_file(*e, 0xFFFFFFF0u), 0u);
  EXPECT_EQ(mgr.error_code(), err::file_too_large);
}

// Mode-0 files count toward counted_handle_limit. Opening the sixth parks the least recently used
// file (file 0) and clears its stamp. Using a parked file reopens it and parks the next oldest,
// and record calls on a parked file still work.
TEST_F(FileLayer, SixthCountedFileParksTheLeastRecentlyUsed) {
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(mgr.create_data_file(i, std::string("F").append(std::to_string(i)).append(".DAT"), 47, 4096, 0), 0);
    EXPECT_LE(mgr.open_handles(), counted_handle_limit);
  }
  EXPECT_EQ(mgr.peek(0)->state, entry_state::parked);
  EXPECT_EQ(mgr.peek(0)->use_stamp, 0);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(mgr.peek(i)->state, entry_state::open);
  // The parked file is opened again silently; file 1 is now the oldest.
  ASSERT_NE(mgr.use_file(0), nullptr);
  EXPECT_EQ(mgr.peek(0)->state, entry_state::open);
  EXPECT_EQ(mgr.peek(1)->state, entry_state::parked);
  EXPECT_EQ(mgr.open_handles(), counted_handle_limit);
  EXPECT_NE(new_record(mgr, 1), 0u);
}

// Permanent-mode files stay open, are not counted in open_handles and keep stamp 0.
TEST_F(FileLayer, PermanentFilesAreNeverParked) {
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(mgr.create_data_file(i, std::string("P").append(std::to_string(i)).append(".DAT"), 47, 4096, MODE_PERMANENT), 0);
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(mgr.peek(i)->state, entry_state::open);
  EXPECT_EQ(mgr.open_handles(), 0);
  EXPECT_EQ(mgr.peek(3)->use_stamp, 0);
}

// Closing a parked file frees its entry without a system close, because the parked file holds no
// open handle.
TEST_F(FileLayer, ClosingAParkedFileNeedsNoSystemClose) {
  faulty_file_system faulty(fs);
  manager m(faulty);
  ASSERT_EQ(m.start_files(6, 10, 4), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(m.create_data_file(i, std::string("C").append(std::to_string(i)), 47, 4096, 0), 0);
  ASSERT_EQ(m.peek(0)->state, entry_state::parked);
  const int closes = faulty.calls(fault_op::close);
  EXPECT_EQ(m.close_file(0), 0);
  EXPECT_EQ(faulty.calls(fault_op::close), closes);
  EXPECT_EQ(m.peek(0)->state, entry_state::free_slot);
}

// When the reopen of a parked file fails, use_file returns null with 38 and the file stays parked.
// Once faults are cleared the same call succeeds.
TEST_F(FileLayer, AParkedFileThatCannotBeOpenedAgainGives38) {
  faulty_file_system faulty(fs);
  manager m(faulty);
  ASSERT_EQ(m.start_files(6, 10, 4), 0);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(m.create_data_file(i, std::string("Q").append(std::to_string(i)), 47, 4096, 0), 0);
  ASSERT_EQ(m.peek(0)->state, entry_state::parked);
  faulty.fail_at(fault_op::open, 1, true);
  EXPECT_EQ(m.use_file(0), nullptr);
  EXPECT_EQ(m.error_code(), err::reopen_refused);
  EXPECT_EQ(m.peek(0)->state, entry_state::parked);
  faulty.clear_faults();
  EXPECT_NE(m.use_file(0), nullptr);
}

TEST_F(FileLayer, StampsAreRenumberedInOrderWhenTheCounterWouldWrap) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(mgr.create_data_file(i, std::string("S").append(std::to_string(i)), 47, 4096, 0), 0);
  // Starting near the top of the 16-bit range lets the next four uses take stamps just below
  // 0xFFFF.
  mgr.set_stamp_counter(0xFFF0);
  for (int i : {2, 0, 3, 1}) ASSERT_NE(mgr.use_file(i), nullptr);
  mgr.set_stamp_counter(0xFFFF);
  ASSERT_NE(mgr.use_file(2), nullptr);
  // Order before: 2 < 0 < 3 < 1 (2 used again last). After renumbering the
  // smallest became 1 and the counter continued above the largest.
  // File 2 held the smallest stamp (renumbered 1) and then took the next.
  EXPECT_EQ(mgr.peek(0)->use_stamp, 2);
  EXPECT_EQ(mgr.peek(3)->use_stamp, 3);
  EXPECT_EQ(mgr.peek(1)->use_stamp, 4);
  EXPECT_EQ(mgr.peek(2)->use_stamp, 5);
  EXPECT_EQ(mgr.stamp_counter(), 5);
}

// Using an entry that is still reserved stops with fatal 222. The installed handler receives the
// code, and the screen shows the message followed by 14 bell characters.
TEST_F(FileLayer, UseOfAReservedMemberIsFatal222WithTheMessage) {
  ASSERT_EQ(mgr.create_index_file(0, "R.IDX", 10, 0, 0, 1, 4096, 2), 0);
  int handled = 0;
  mgr.set_fatal_handler([&](int code) { handled = code; });
  expect_fatal([&] { (void)mgr.use_file(1); }, err::fatal_entry_state);
  EXPECT_EQ(handled, 222);
  EXPECT_EQ(screen, "\nKestrix fatal error #222.\n" + std::string(14, '\x07'));
}

// A 64-character name is refused by create data, create index and open, each with its own code. A
// 63-character name is accepted.
TEST_F(FileLayer, NamesLongerThanThePathFieldAreRefused) {
  const std::string long_name(64, 'A');
  EXPECT_EQ(mgr.create_data_file(0, long_name, 47, 4096, 2), err::data_create_refused);
  EXPECT_EQ(mgr.create_index_file(0, long_name, 10, 0, 0, 0, 4096, 2), err::index_create_refused);
  EXPECT_EQ(mgr.open_file(0, long_name, 2), err::open_refused);
  EXPECT_EQ(mgr.create_data_file(0, std::string(63, 'A'), 47, 4096, 2), 0);
}

// Works in a per-process temporary directory. A file created in lower case opens by its upper-case
// name. Once a second name differing only in case exists, the upper-case lookup has no unique
// match and is refused, while the exact name still opens.
TEST(PosixFiles, ExistingFilesAreFoundWithoutRegardToCase) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kf_case_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  posix_file_system fs;
  manager m(fs);
  ASSERT_EQ(m.start_files(6, 10, 4), 0);
  ASSERT_EQ(m.create_data_file(0, (dir / "users.dat").string(), 47, 4096, 2), 0);
  ASSERT_EQ(m.close_file(0), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "users.dat"));
  EXPECT_EQ(m.open_file(0, (dir / "USERS.DAT").string(), 2), 0);
  ASSERT_EQ(m.close_file(0), 0);
  // Two names that differ only in case: no unique match.
  std::ofstream(dir / "Users.Dat") << "x";
  EXPECT_EQ(m.open_file(0, (dir / "USERS.DAT").string(), 2), err::open_refused);
  EXPECT_EQ(m.open_file(0, (dir / "users.dat").string(), 2), 0);
  ASSERT_EQ(m.close_file(0), 0);
  m.stop();
  std::filesystem::remove_all(dir);
}

// Every listed code has a meaning, and 1 does not. Code 46 reads differently with the second
// argument set. all_codes holds two entries beyond this list.
TEST(ErrorTable, EveryCodeHasAMeaning) {
  const int documented[] = {2,   3,   4,   5,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,
                            20,  21,  22,  23,  24,  26,  27,  28,  29,  30,  31,  32,  33,  34,
                            35,  36,  37,  38,  39,  40,  43,  44,  45,  46,  47,  48,  49,  52,
                            54,  60,  61,  62,  63,  64,  123, 125, 140, 146, 147, 148, 153, 154, 158, 159, 100, 101, 104,
                            105, 107, 109, 114, 115, 124, 182, 206, 207, 209, 210, 211, 212, 213,
                            214, 215, 216, 218, 219, 220, 221, 222, 226, 230, 231, 232, 233, 235,
                            236, 237, 238, 240};
  for (int c : documented) EXPECT_NE(code_meaning(c), "unknown code") << c;
  EXPECT_EQ(code_meaning(1), "unknown code");
  EXPECT_NE(code_meaning(46), code_meaning(46, true));
  EXPECT_EQ(all_codes().size(), std::size(documented) + 2);
}

}  // namespace
}  // namespace keyfile_test
