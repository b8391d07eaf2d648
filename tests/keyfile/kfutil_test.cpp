// kfutil run in-process: dump and load round trip, find and delete by text
// and hex keys, definition files, and findings on damaged pairs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "keyfile/isam.h"
#include "tests/keyfile/isam_test_support.h"
#include "tools/kfutil_commands.h"
#include "tools/kfutil_text.h"

namespace keyfile {
namespace {

using testing::door_record;
using bytes = std::vector<std::uint8_t>;

// Exit code plus everything the command wrote to standard output and standard error, so a test can
// check all three.
struct result {
  int code;
  std::string out, err;
};

// Each test gets a fresh temporary directory and a POSIX file system, so pairs made by one test
// are never seen by another.
class Kfutil : public ::testing::Test {
 protected:
  // kfutil runs in-process: `input` becomes its standard input and both output streams are
  // captured. Tests expect 0 for success, 1 for a refusal or finding, and 2 (`kfutil::exit_usage`)
  // for a usage error.
  result run(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = kfutil::run_kfutil(args, in, out, err, fs);
    return {code, out.str(), err.str()};
  }
  // Builds DIALVET with `n` records in which record i holds "CALLER i", phone "(555)000-" followed
  // by 1000 + i, and i % 2. For example, i = 7 gives "CALLER 7", "(555)000-1007", 1, the record
  // that FindAndDeleteByTextAndHexKey looks for. A failed ASSERT here returns only from this
  // helper, not from the test that called it.
  void make_door(int n) {
    isam_context c(fs);
    file_def door = dialvet_definition();
    door.base_name = dir / "DIALVET";
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(isam_create(c, door), 0);
    for (int i = 0; i < n; ++i) {
      bytes r = door_record("CALLER " + std::to_string(i), "(555)000-" + std::to_string(1000 + i),
                            static_cast<std::uint8_t>(i % 2));
      ASSERT_EQ(isam_add(c, door.assigned_number, r), 0);
    }
    // The pair is closed before any kfutil command opens it separately.
    ASSERT_EQ(isam_close_all(c), 0);
  }

  testing::temp_dir dir;
  posix_file_system fs;
};

TEST_F(Kfutil, DumpThenLoadRebuildsThePairRecordForRecord) {
  make_door(200);
  // Data order is used so that the copy's own data-order dump can be compared with this one line
  // by line.
  result d = run({"dump", dir / "DIALVET", "--order", "data"});
  ASSERT_EQ(d.code, 0) << d.err;
  std::filesystem::create_directory(dir / "copy");
  result l = run({"load", dir / "copy/DIALVET"}, d.out);
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_NE(l.out.find("200 records added"), std::string::npos);
  result d2 = run({"dump", dir / "copy/DIALVET", "--order", "data"});
  // Comparing with `==` inside EXPECT_TRUE means a mismatch prints only this short message instead
  // of both 200-record dumps.
  EXPECT_TRUE(d2.out == d.out) << "the rebuilt pair dumps differently";
  EXPECT_EQ(run({"check", dir / "copy/DIALVET"}).code, 0);
  // Key order of the first index: names ascending.
  std::istringstream lines(run({"dump", dir / "DIALVET"}).out);
  std::string first;
  std::getline(lines, first);
  // With no `--order`, the first line is the geometry: node size 512 and key type 0 without
  // duplicates for both indexes.
  EXPECT_EQ(first, "{\"geometry\": {\"node_size\": 512, \"indexes\": {\"user_idx\": "
                   "{\"key_type\": 0, \"duplicates\": 0}, \"phone_idx\": {\"key_type\": 0, "
                   "\"duplicates\": 0}}}}");
  // The next line is the first record in user_idx order; "CALLER 0" sorts before "CALLER 1" and
  // "CALLER 10".
  std::getline(lines, first);
  std::string error;
  auto line = kfutil::parse_dump_line(first, error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line->record.data()), 8), "CALLER 0");
  ASSERT_EQ(line->keys.size(), 2u);
  EXPECT_EQ(line->keys[0].first, "user_idx");
}

// A record in use never begins with the deletion mark: stored, it would read
// as deleted while its keys stayed in the indexes.
TEST_F(Kfutil, LoadRefusesARecordThatBeginsWithTheDeletionMark) {
  bytes marked = door_record("CALLER 2", "(555)000-1002", 0);
  // The record's first byte is overwritten with 0xFF, the deletion mark.
  marked[0] = 0xFF;
  const std::string dump =
      "{\"record\": \"" + kfutil::to_hex(door_record("CALLER 1", "(555)000-1001", 0)) + "\"}\n" +
      "{\"record\": \"" + kfutil::to_hex(marked) + "\"}\n";
  result l = run({"load", dir / "DIALVET"}, dump);
  EXPECT_EQ(l.code, 1);
  EXPECT_NE(l.err.find("line 2: record begins with 0xFF"), std::string::npos) << l.err;
  result c = run({"check", dir / "DIALVET"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("1 records in use, 0 deleted"), std::string::npos) << c.out;
}

TEST_F(Kfutil, FindAndDeleteByTextAndHexKey) {
  make_door(20);
  result f = run({"find", dir / "DIALVET", "user_idx", "CALLER 7"});
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_NE(f.out.find(kfutil::to_hex(door_record("CALLER 7", "(555)000-1007", 1))),
            std::string::npos);
  // Thirteen characters plus a zero byte make the 14 bytes of a phone_idx key, the length that the
  // error messages in the next test report.
  const bytes phone = {'(', '5', '5', '5', ')', '0', '0', '0', '-', '1', '0', '0', '3', 0};
  result h = run({"find", dir / "DIALVET", "phone_idx", "hex:" + kfutil::to_hex(phone)});
  EXPECT_EQ(h.code, 0) << h.err;
  result del = run({"delete", dir / "DIALVET", "user_idx", "CALLER 7"});
  ASSERT_EQ(del.code, 0) << del.err;
  result gone = run({"find", dir / "DIALVET", "user_idx", "CALLER 7"});
  EXPECT_EQ(gone.code, 1);
  // "error 101" is how find reports a key that is not present.
  EXPECT_NE(gone.err.find("error 101"), std::string::npos) << gone.err;
  EXPECT_EQ(run({"check", dir / "DIALVET"}).code, 0);
}

// A text key is never called bad hex; each bad KEY is a usage error that says
// what is wrong with it.
TEST_F(Kfutil, ABadKeyIsAUsageErrorThatSaysWhatIsWrong) {
  make_door(1);
  // The text key in the first case is 35 bytes long; the hex key in the last case has 30 digits,
  // which is 15 bytes. Both exceed the 14-byte key.
  const char* too_long_text = "KEY is 35 bytes, longer than the key of phone_idx (14 bytes)";
  const char* too_long_hex = "KEY is 15 bytes, longer than the key of phone_idx (14 bytes)";
  const char* bad_hex = "KEY after hex: must be pairs of hex digits";
  struct {
    const char* key;
    const char* message;  // nullptr: a valid key
  } cases[] = {
      {"(555)000-1000 and far too much more", too_long_text},
      {"hex:28353535", nullptr},
      {"hex:2", bad_hex},
      {"hex:zz", bad_hex},
      {"hex:000000000000000000000000000000", too_long_hex},
  };
  for (const auto& c : cases) {
    result r = run({"find", dir / "DIALVET", "phone_idx", c.key});
    if (c.message == nullptr) {
      // A key shorter than the index key is accepted; this 4-byte key matches no record, so the
      // result is exit 1, not a usage error.
      EXPECT_EQ(r.code, 1) << c.key << ": a short key is valid and simply not found";
      continue;
    }
    EXPECT_EQ(r.code, 2) << c.key;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.key << "\n" << r.err;
  }
}

// A sysop naming one file of the pair gets a usage error naming the base
// path, never a new pair called USERS.DAT.DAT.
TEST_F(Kfutil, APathEndingInDatOrIdxIsAUsageError) {
  make_door(1);
  {
    std::ofstream def(dir / "door.def");
    // The layout follows the door pair: 47-byte records, user_idx over bytes 0 to 31, and
    // phone_idx over bytes 32 to 45.
    def << "record_length 47\nindex user_idx 32 0 0 1 0x20\nsegment 0 32 0\n"
           "index phone_idx 14 0 0 1 0x20\nsegment 32 14 0\n";
  }
  const std::string base = dir / "DIALVET";
  // One path has an upper-case suffix and the other a lower-case one, so both spellings must be
  // refused.
  for (const std::string& path : {base + ".DAT", base + ".idx"}) {
    result c = run({"check", path});
    EXPECT_EQ(c.code, kfutil::exit_usage) << path;
    EXPECT_NE(c.err.find("without .DAT or .IDX: " + base + "\n"), std::string::npos) << c.err;
    result l = run({"load", path, "--def", dir / "door.def"}, "");
    EXPECT_EQ(l.code, kfutil::exit_usage) << path;
    // A load that accepted the path would have created a file ending in ".DAT.DAT".
    EXPECT_FALSE(std::filesystem::exists(path + ".DAT")) << path;
  }
}

TEST_F(Kfutil, OtherPairsNeedADefinitionFile) {
  // Without `--def`, kfutil has no layout for a pair named OTHER, so this is a usage error.
  result r = run({"check", dir / "OTHER"});
  EXPECT_EQ(r.code, kfutil::exit_usage);
  {
    std::ofstream def(dir / "other.def");
    def << "# a small file\nrecord_length 10\nindex code 4 0 0 1 0x20\nsegment 0 4 2\n";
  }
  // Eight hex digits plus twelve zeros make a 10-byte record, matching record_length 10; the extra
  // "pos" and "keys" fields are accepted by load.
  std::string dump = "{\"pos\": 1, \"record\": \"61626364" + std::string(12, '0') +
                     "\", \"keys\": {}}\n";
  result l = run({"load", dir / "OTHER", "--def", dir / "other.def"}, dump);
  ASSERT_EQ(l.code, 0) << l.err;
  result f = run({"find", dir / "OTHER", "code", "ABCD", "--def", dir / "other.def"});
  EXPECT_EQ(f.code, 0) << f.err;  // SEG_UPPER: text searched in upper case
  result c = run({"check", dir / "OTHER", "--def", dir / "other.def"});
  EXPECT_EQ(c.code, 0) << c.out;
}

TEST_F(Kfutil, DefinitionErrorsNameTheLine) {
  std::string error;
  // The index declares a 4-byte key, but its only segment is 3 bytes long.
  EXPECT_FALSE(kfutil::parse_definition("record_length 10\nindex a 4 0 0 1 32\nsegment 0 3 0\n",
                                        error));
  EXPECT_NE(error.find("segment lengths add up to 3"), std::string::npos) << error;
  // A segment line needs an index line before it, and the error names the line.
  EXPECT_FALSE(kfutil::parse_definition("record_length 10\nsegment 0 3 0\n", error));
  EXPECT_EQ(error, "line 2: segment before any index");
}

// A definition that the manager could not build or compare keys with is
// refused before any file is made: an unknown key type or segment mode would
// stop the manager after the record was stored, and a segment past the record
// has no bytes to take.
TEST_F(Kfutil, DefinitionsTheManagerCannotWorkWithAreRefused) {
  // A null `error` means the definition must parse; the three cases with a null error never reach
  // the load below.
  struct {
    const char* index;
    const char* error;
  } cases[] = {
      {"index a 4 64 0 1 0x20\nsegment 0 4 0", "line 2: key type 64 is none of 0, 1, 4, 8, 12"},
      {"index a 4 2 0 1 0x20\nsegment 0 4 0", "line 2: key type 2 is none of"},
      {"index a 4 28 0 1 0x20\nsegment 0 4 0", nullptr},
      {"index a 4 0 0 1 0x20\nsegment 0 4 99", "line 3: segment mode 99 is none of 0 to 5, 8 or 9"},
      {"index a 4 0 0 1 0x20\nsegment 0 4 6", "line 3: segment mode 6 is none of"},
      {"index a 4 0 0 1 0x20\nsegment 0 4 32", "line 3: segment mode 32 is none of"},
      {"index a 4 0 0 1 0x20\nsegment 6 4 0", "index a: segment 6 4 runs past the end"},
      {"index a 4 0 0 1 0x20\nsegment 0 4 24", nullptr},
      {"index a 4 0 0 1 0x20\nsegment 0 4 4", nullptr},  // string: reads the variable part
  };
  for (const auto& c : cases) {
    // Every case uses record_length 8, so "segment 6 4" would need bytes 6 to 9 and runs past the
    // record.
    const std::string text = std::string("record_length 8\n") + c.index + "\n";
    {
      std::ofstream def(dir / "t.def");
      def << text;
    }
    std::string error;
    const bool parsed = kfutil::parse_definition(text, error).has_value();
    if (c.error == nullptr) {
      EXPECT_TRUE(parsed) << c.index << ": " << error;
      continue;
    }
    EXPECT_FALSE(parsed) << c.index;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.index << ": " << error;
    // A refused definition must also stop load with a usage error before any file is created; the
    // input record is 8 bytes, matching record_length.
    result l =
        run({"load", dir / "T", "--def", dir / "t.def"}, "{\"record\": \"4142434445464748\"}\n");
    EXPECT_EQ(l.code, kfutil::exit_usage) << c.index;
    EXPECT_FALSE(std::filesystem::exists(dir / "T.DAT")) << c.index;
  }
}

struct damage {
  const char* what;
  const char* file;
  // A negative offset shrinks the file by that many bytes instead of writing a byte.
  long offset;   // from the start; negative: from the end (truncate instead)
  std::uint8_t value;
  const char* finding;
};

// Reuses the Kfutil fixture and helpers, with one `damage` row per test instance.
class KfutilDamage : public Kfutil, public ::testing::WithParamInterface<damage> {};

TEST_P(KfutilDamage, IsReportedAsAFindingWithoutACrash) {
  const damage& dmg = GetParam();
  make_door(120);
  const std::string path = dir / dmg.file;
  if (dmg.offset < 0) {
    // `offset` is negative here, so the new size is smaller than the old one.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) + dmg.offset);
  } else {
    // Opening for both reading and writing, without truncation, changes only the one byte written
    // below.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(dmg.offset);
    f.put(static_cast<char>(dmg.value));
  }
  result r = run({"check", dir / "DIALVET"});
  EXPECT_EQ(r.code, 1) << dmg.what;
  EXPECT_NE(r.out.find(dmg.finding), std::string::npos) << dmg.what << "\n" << r.out;
  // Only a return without crashing is required; the dump's output and exit code are not checked.
  result d = run({"dump", dir / "DIALVET"});  // may fail, must not crash
  (void)d;
}

// The second index's header starts at byte 64 and the first node at 512, the node size in the
// geometry line. A written value of 0x63 is reported in decimal as 99.
INSTANTIATE_TEST_SUITE_P(
    Table, KfutilDamage,
    ::testing::Values(
        damage{"record marked deleted", "DIALVET.DAT", 141 + 47 * 5, 0xFF,
               "is not on the deleted-record chain"},
        damage{"active count", "DIALVET.DAT", 20, 7, "active count is 7"},
        damage{"format id", "DIALVET.IDX", 0, 96, "format id 96"},
        damage{"format id of the second index", "DIALVET.IDX", 64, 96,
               "index phone_idx: format id 96"},
        damage{"file kind of the second index", "DIALVET.IDX", 64 + 10, 0,
               "index phone_idx: file kind 0"},
        damage{"update flag of the second index", "DIALVET.IDX", 64 + 16, 0x63,
               "index phone_idx: update flag is 99"},
        damage{"node member byte", "DIALVET.IDX", 512 + 13, 9, "belongs to member 9"},
        damage{"key byte in a leaf", "DIALVET.IDX", 512 + 14 + 4 + 3, 'Z', "index user_idx"},
        damage{"truncated data file", "DIALVET.DAT", -2000, 0, "bytes, its physical end 8191 says 8192"}));

}  // namespace
}  // namespace keyfile
