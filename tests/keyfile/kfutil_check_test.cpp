// kfutil check against the file format: pairs damaged by hand in one way
// each must give a finding that names the place, and a healthy pair that
// uses what the format allows (a compressed node holding more entries than
// its slot count) must check clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "keyfile/byte_order.h"
#include "tests/keyfile/isam_test_support.h"
#include "tools/kfutil_commands.h"
#include "tools/kfutil_text.h"

namespace keyfile {
namespace {

using bytes = std::vector<std::uint8_t>;

// 40-byte records: a 32-byte name (blank-filled) keyed with trailing-pad
// compression (key type 8), and a serial number at 32 in a second index.
constexpr const char* compressed_def =
    "record_length 40\n"
    "index name 32 8 0 1 0x20\n"
    "segment 0 32 0\n"
    "index serial 4 0 0 1 0x20\n"
    "segment 32 4 3\n";

bytes named_record(const std::string& name) {
  bytes r(40, ' ');
  std::copy(name.begin(), name.end(), r.begin());
  std::fill(r.begin() + 32, r.end(), 0);
  return r;
}

bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class KfutilCheck : public ::testing::Test {
 protected:
  struct result {
    int code;
    std::string out, err;
  };
  result run(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = kfutil::run_kfutil(args, in, out, err, fs);
    return {code, out.str(), err.str()};
  }
  // Loads `n` records with names N00, N01, ... into PAIR under the
  // compressed definition.
  void make_pair(int n) {
    {
      std::ofstream def(dir / "pair.def");
      def << compressed_def;
    }
    std::string dump;
    for (int i = 0; i < n; ++i) {
      const std::string name = std::string("N").append(std::to_string(100 + i));
      dump.append("{\"record\": \"").append(kfutil::to_hex(named_record(name))).append("\"}\n");
    }
    result l = run({"load", base(), "--def", dir / "pair.def"}, dump);
    ASSERT_EQ(l.code, 0) << l.err;
  }
  result check() { return run({"check", base(), "--def", dir / "pair.def"}); }
  std::string base() { return dir / "PAIR"; }

  testing::temp_dir dir;
  posix_file_system fs;
};

// The format lets only the byte capacity decide a split: 14 short keys fit
// in one leaf of a unique index whose slot count is 13.
TEST_F(KfutilCheck, ACompressedNodeWithMoreEntriesThanSlotsChecksClean) {
  make_pair(14);
  const bytes idx = read_all(dir / "PAIR.IDX");
  ASSERT_GE(idx.size(), 1024u);
  EXPECT_EQ(get_le16(idx.data() + 54), 13) << "leaf slots of a 32-byte key of type 8";
  const std::uint32_t root = get_le32(idx.data() + 40);
  EXPECT_EQ(idx[root + 12], 1) << "the root is a leaf";
  EXPECT_EQ(get_le16(idx.data() + root + 8), 14) << "the root leaf holds all 14 keys";
  result c = check();
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find("14 records in use, 0 deleted; name 14 entries; serial 14 entries; "
                       "0 findings"),
            std::string::npos)
      << c.out;
}

struct damage_case {
  const char* what;
  const char* file;  // "DAT" or "IDX"
  std::function<void(bytes&)> damage;
  const char* finding;
};

void put16(bytes& b, std::size_t at, std::uint16_t v) { put_le16(b.data() + at, v); }
void put32(bytes& b, std::size_t at, std::uint32_t v) { put_le32(b.data() + at, v); }
std::uint32_t logical_end(const bytes& b) { return get_le32(b.data() + 28); }

// Each kind of damage that breaks the format, one at a time, on a pair of
// 20 records (data file 4096 bytes with its spare area, index file 4096).
TEST_F(KfutilCheck, EachKindOfDamageIsAFindingThatSaysWhereAndWhat) {
  const damage_case cases[] = {
      {"data file grown past its physical end", "DAT",
       [](bytes& b) { b.resize(b.size() + 100, 0xFF); },
       "PAIR.DAT: file holds 4196 bytes, its physical end 4095 says 4096"},
      {"data file cut into its spare area", "DAT",
       [](bytes& b) { b.resize(logical_end(b) + 41); },
       "PAIR.DAT: file holds 1000 bytes, its physical end 4095 says 4096"},
      {"index file grown past its physical end", "IDX",
       [](bytes& b) { b.resize(b.size() + 512, 0xFF); },
       "PAIR.IDX: file holds 4608 bytes, its physical end 4095 says 4096"},
      {"index file cut into its spare area", "IDX",
       [](bytes& b) { b.resize(logical_end(b) + 2); },
       "its physical end 4095 says 4096"},
      {"data spare area not the 0xFF fill", "DAT",
       [](bytes& b) { b[logical_end(b) + 7] = 0; },
       "PAIR.DAT: 1 bytes of the spare area past the logical end 959 are not the 0xFF fill, "
       "the first at 966"},
      {"index spare area not the 0xFF fill", "IDX",
       [](bytes& b) { std::fill(b.end() - 3, b.end(), 0); },
       "PAIR.IDX: 3 bytes of the spare area"},
      {"serial counter below the serials handed out", "DAT",
       [](bytes& b) { put32(b, 36, 5); },
       "PAIR.DAT: serial counter is 5, below serial 20 of the record at"},
      {"data header with a node size", "DAT", [](bytes& b) { put16(b, 2, 512); },
       "PAIR.DAT: node size is 512, a data file holds 0 there"},
      {"data header with a root", "DAT", [](bytes& b) { put32(b, 40, 1024); },
       "PAIR.DAT: root position is 1024, a data file holds 0 there"},
      {"data header with a key length", "DAT", [](bytes& b) { put16(b, 58, 32); },
       "PAIR.DAT: key length is 32, a data file holds 0 there"},
      {"data header with capacities", "DAT", [](bytes& b) { put16(b, 50, 436); },
       "PAIR.DAT: leaf capacity is 436, a data file holds 0 there"},
      {"data header with a key type", "DAT", [](bytes& b) { b[17] = 8; },
       "PAIR.DAT: key type is 8, a data file holds 0 there"},
      {"data header without the duplicates flag", "DAT", [](bytes& b) { b[18] = 0; },
       "PAIR.DAT: duplicates flag is 0, a data file holds 1 there"},
      {"index header with an active count", "IDX", [](bytes& b) { put32(b, 64 + 20, 20); },
       "index serial: active count is 20, an index holds 0 there"},
      {"index header with a serial counter", "IDX", [](bytes& b) { put32(b, 36, 20); },
       "index name: serial counter is 20, an index holds 0 there"},
      {"compressed entry whose counts exceed the key", "IDX",
       [](bytes& b) {
         const std::uint32_t root = get_le32(b.data() + 40);
         b[root + 14 + 4] = 40;  // pad count of the first entry
       },
       "lead and pad counts exceed the key"},
      {"used bytes beyond the capacity", "IDX",
       [](bytes& b) { put16(b, get_le32(b.data() + 40) + 10, 460); },
       "uses 460 key-area bytes, capacity 448"},
  };
  make_pair(20);
  const bytes dat = read_all(dir / "PAIR.DAT");
  const bytes idx = read_all(dir / "PAIR.IDX");
  ASSERT_EQ(check().code, 0) << check().out;
  ASSERT_EQ(dat.size(), 4096u);
  ASSERT_EQ(idx.size(), 4096u);
  for (const damage_case& c : cases) {
    bytes d = dat, x = idx;
    c.damage(std::string(c.file) == "DAT" ? d : x);
    write_all(dir / "PAIR.DAT", d);
    write_all(dir / "PAIR.IDX", x);
    result r = check();
    EXPECT_EQ(r.code, 1) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.finding), std::string::npos) << c.what << "\n" << r.out;
  }
}

}  // namespace
}  // namespace keyfile
