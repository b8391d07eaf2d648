// A failing open, read, write or close at every I/O point of
// new_record, free_record, add_key and delete_key: the operation reports the
// failure's code (or completes, where a failure is documented as harmless),
// nothing crashes, and the files open and search again afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "keyfile/data_records.h"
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

bytes key8(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "K%07d", i);
  return text(buf);
}

struct scenario {
  const char* name;
  bool index;  // index file "F.IDX" (else data file "F.DAT")
  std::function<void(manager&)> setup;
  std::function<int(manager&)> operation;  // 0 or the error code
  std::vector<bytes> keys_before;          // keys that must survive any failure
};

// Codes a failure of each kind may give. A failing fill write while growing
// and a failing close are not errors; a failing reopen after growth is 49.
int expected_code(fault_op op) {
  switch (op) {
    case fault_op::read: return err::short_read;
    case fault_op::write: return err::short_write;
    case fault_op::open: return err::regrow_reopen_failed;
    default: return 0;
  }
}

std::vector<scenario> scenarios() {
  std::vector<scenario> list;
  std::vector<bytes> forty;
  for (int i = 1; i <= 40; ++i) forty.push_back(key8(i));
  auto make_index = [](manager& m, std::uint8_t type, const std::vector<bytes>& keys) {
    ASSERT_EQ(m.create_index_file(0, "F.IDX", 8, type, 0, 0, 512, 2), 0);
    for (std::size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(add_key(m, 0, keys[i], 1000 + i), 0);
  };
  // The 41st rising key splits a leaf and the root (see the tree tests).
  list.push_back({"AddKeySplittingLeafAndRoot", true,
                  [=](manager& m) { make_index(m, 0, forty); },
                  [](manager& m) { return add_key(m, 0, key8(41), 2041); }, forty});
  std::vector<bytes> mixed;
  for (int i = 0; i < 30; ++i) {
    const int v = i * 7 % 30;
    char buf[16];
    std::snprintf(buf, sizeof buf, v % 3 == 0 ? "K%02d     " : "K%02dxyzab", v);
    const bytes k = text(buf);
    mixed.push_back(k);
  }
  list.push_back({"AddKeyCompressed", true, [=](manager& m) { make_index(m, 12, mixed); },
                  [](manager& m) { return add_key(m, 0, text("K00000 x"), 3000); }, mixed});
  list.push_back({"DeleteKey", true, [=](manager& m) { make_index(m, 4, forty); },
                  [](manager& m) { return delete_key(m, 0, key8(17), 1016); }, {}});
  auto make_data = [](manager& m, int records, int freed) {
    ASSERT_EQ(m.create_data_file(0, "F.DAT", 47, 4096, 2), 0);
    for (int i = 0; i < records; ++i) ASSERT_NE(new_record(m, 0), 0u);
    for (int i = 0; i < freed; ++i) ASSERT_EQ(free_record(m, 0, 141 + 47 * i), 0);
  };
  list.push_back({"NewRecordGrowingTheFile", false, [=](manager& m) { make_data(m, 0, 0); },
                  [](manager& m) { return new_record(m, 0) == 0 ? m.error_code() : 0; }, {}});
  list.push_back({"NewRecordFromTheFreeChain", false, [=](manager& m) { make_data(m, 3, 2); },
                  [](manager& m) { return new_record(m, 0) == 0 ? m.error_code() : 0; }, {}});
  list.push_back({"FreeRecord", false, [=](manager& m) { make_data(m, 3, 0); },
                  [](manager& m) { return free_record(m, 0, 188); }, {}});
  return list;
}

void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

class FaultInjection : public ::testing::TestWithParam<scenario> {};

TEST_P(FaultInjection, EveryIoPointFailsCleanlyAndTheFileStaysUsable) {
  const scenario& sc = GetParam();
  int failures_seen = 0;
  for (fault_op op : {fault_op::read, fault_op::write, fault_op::open, fault_op::close}) {
    for (int k = 1; k < 200; ++k) {
      SCOPED_TRACE(std::string(sc.name) + " op " + std::to_string(static_cast<int>(op)) + " call " +
                   std::to_string(k));
      memory_file_system mem;
      int rc = 0;
      {
        faulty_file_system faulty(mem);
        manager m(faulty);
        ASSERT_EQ(m.start_files(6, 10, 1), 0);
        sc.setup(m);
        if (HasFatalFailure()) return;
        faulty.fail_at(op, k);
        rc = sc.operation(m);
        if (faulty.faults_injected() == 0) break;  // no k-th call: all points done
        EXPECT_TRUE(rc == 0 || rc == expected_code(op)) << "rc " << rc;
        if (rc != 0) ++failures_seen;
        // The manager goes away without closing: whatever reached the files
        // is what a later run finds.
      }
      manager again(mem);
      ASSERT_EQ(again.start_files(6, 10, 1), 0);
      ASSERT_EQ(again.open_file(0, sc.index ? "F.IDX" : "F.DAT", 2), 0);
      if (sc.index) {
        for (std::size_t i = 0; i < sc.keys_before.size(); ++i) {
          EXPECT_EQ(find_key(again, 0, sc.keys_before[i]), 1000 + i);
        }
        bytes out(8);
        std::size_t walked = 0;
        for (position p = first_key(again, 0, out); p != 0; p = next_key(again, 0, out)) ++walked;
        EXPECT_EQ(again.error_code(), 0);
        EXPECT_GE(walked + 1, sc.keys_before.size());
        EXPECT_EQ(add_key(again, 0, text("ZZZZZZZZ"), 9999), 0);
        EXPECT_EQ(find_key(again, 0, text("ZZZZZZZZ")), 9999u);
      } else {
        const position p = new_record(again, 0);
        EXPECT_NE(p, 0u);
        EXPECT_EQ(write_record(again, 0, p, bytes(47, 'x')), 0);
      }
      EXPECT_EQ(again.close_file(0), 0);
    }
  }
  EXPECT_GT(failures_seen, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjection, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// A node write that failed leaves its change in the pool; closing the file
// then stops with 206 rather than writing a half-made change.
TEST(FaultInjectionClose, ClosingAfterAFailedNodeWriteIsFatal206) {
  memory_file_system mem;
  faulty_file_system faulty(mem);
  manager m(faulty);
  ASSERT_EQ(m.start_files(6, 10, 1), 0);
  ASSERT_EQ(m.create_index_file(0, "F.IDX", 8, 0, 0, 0, 4096, 2), 0);
  ASSERT_EQ(add_key(m, 0, key8(1), 1), 0);
  faulty.fail_at(fault_op::write, 1);
  EXPECT_EQ(add_key(m, 0, key8(2), 2), err::short_write);
  expect_fatal([&] { (void)m.close_file(0); }, err::fatal_unwritten_node);
}

TEST(FaultInjectionFlush, DiskResetReportsAFailedFlush) {
  memory_file_system mem;
  faulty_file_system faulty(mem);
  manager m(faulty);
  ASSERT_EQ(m.start_files(6, 10, 1), 0);
  ASSERT_EQ(m.create_data_file(0, "F.DAT", 47, 4096, 2), 0);
  ASSERT_EQ(m.create_index_file(1, "F.IDX", 8, 0, 0, 0, 4096, 2), 0);
  const int before = faulty.calls(fault_op::sync);
  EXPECT_TRUE(m.flush_all());
  EXPECT_EQ(faulty.calls(fault_op::sync), before + 2);
  faulty.fail_at(fault_op::sync, 1);
  EXPECT_FALSE(m.flush_all());
}

}  // namespace
}  // namespace keyfile_test
