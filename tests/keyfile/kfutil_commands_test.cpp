// kfutil as a sysop uses it: read-only pairs, keys typed segment by segment,
// a load that meets a key already taken, the dump's geometry line, rebuild
// of a damaged index, info, and the messages for what cannot be done.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "keyfile/isam.h"
#include "tests/keyfile/isam_test_support.h"
#include "tests/support/forwarding_file_system.h"
#include "tests/support/keyfile_faults.h"
#include "tools/kfutil_commands.h"
#include "tools/kfutil_text.h"

namespace keyfile {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing::user_record;

bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The files as another user's, or a backup on read-only media: nothing can
// be opened for writing or created; reading works.
class read_only_file_system final : public keyfile_test::forwarding_file_system {
 public:
  using forwarding_file_system::forwarding_file_system;
  std::unique_ptr<file> open(const std::string&) override { return nullptr; }
  std::unique_ptr<file> create(const std::string&) override { return nullptr; }
  std::unique_ptr<file> open_or_create(const std::string&) override { return nullptr; }
  bool remove(const std::string&) override { return false; }
};

// A directory in which nothing new can be made, while its files can be
// written.
class read_only_directory final : public keyfile_test::forwarding_file_system {
 public:
  using forwarding_file_system::forwarding_file_system;
  std::unique_ptr<file> create(const std::string&) override { return nullptr; }
  std::unique_ptr<file> open_or_create(const std::string&) override { return nullptr; }
};

class KfutilCommands : public ::testing::Test {
 protected:
  struct result {
    int code;
    std::string out, err;
  };
  result run(std::vector<std::string> args, const std::string& input = "") {
    return run_on(fs, std::move(args), input);
  }
  static result run_on(file_system& on, std::vector<std::string> args,
                       const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int code = kfutil::run_kfutil(args, in, out, err, on);
    return {code, out.str(), err.str()};
  }
  // USERS with `n` users SECOND<i>/FIRST<i> (blank-filled names, as the
  // BBS writes them), levels 10 + i.
  void make_users(int n) {
    isam_context c(fs);
    file_def users = users_definition();
    users.base_name = dir / "USERS";
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(isam_create(c, users), 0);
    for (int i = 0; i < n; ++i) {
      bytes r = user_record("FIRST" + std::to_string(i), "SECOND" + std::to_string(i),
                            static_cast<std::int16_t>(10 + i));
      ASSERT_EQ(isam_add(c, users.assigned_number, r), 0);
    }
    ASSERT_EQ(isam_close_all(c), 0);
  }
  std::string users() { return dir / "USERS"; }
  static std::string dump_of(const std::vector<bytes>& records) {
    std::string d;
    for (const bytes& r : records) d += "{\"record\": \"" + kfutil::to_hex(r) + "\"}\n";
    return d;
  }

  testing::temp_dir dir;
  posix_file_system fs;
};

TEST_F(KfutilCommands, DumpFindInfoAndCheckWorkOnAPairThatCannotBeWritten) {
  make_users(30);
  read_only_file_system ro(fs);
  const result dump_rw = run({"dump", users()});
  ASSERT_EQ(dump_rw.code, 0) << dump_rw.err;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", users()}, {"check", users()}, {"info", users()},
        {"find", users(), "user_index", "SECOND7|FIRST7"}}) {
    const result r = run_on(ro, args);
    EXPECT_EQ(r.code, 0) << args[0] << "\n" << r.err << r.out;
    EXPECT_EQ(r.err, "") << args[0];
  }
  EXPECT_EQ(run_on(ro, {"dump", users()}).out, dump_rw.out);
  // Changes say that they need write access, and change nothing.
  const bytes before = read_all(dir / "USERS.DAT");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"delete", users(), "user_index", "SECOND7|FIRST7"},
        {"load", users()}, {"rebuild", users()}, {"recover", users()}}) {
    const result r = run_on(ro, args, dump_of({user_record("NEW", "ONE", 5)}));
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_NE(r.err.find("USERS.DAT cannot be opened for writing (read-only file, media or "
                         "another user's); " + args[0] + " needs write access"),
              std::string::npos)
        << r.err;
  }
  EXPECT_EQ(read_all(dir / "USERS.DAT"), before);
  read_only_directory fixed(fs);
  const result l = run_on(fixed, {"load", users()}, dump_of({user_record("NEW", "ONE", 5)}));
  EXPECT_EQ(l.code, 1);
  EXPECT_NE(l.err.find("load: cannot create files beside " + users() +
                       " (the directory is read-only or missing); load needs write access"),
            std::string::npos)
      << l.err;
  EXPECT_EQ(read_all(dir / "USERS.DAT"), before);
}

// The same with real permissions: another user (nobody) may read the
// board's files and its directory but write neither.
TEST_F(KfutilCommands, AnotherUserReadsAPairItCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  make_users(30);
  ASSERT_EQ(run({"check", users()}).code, 0);  // the journal exists, owned by root
  for (const std::string& p : {dir.path(), dir / "USERS.DAT", dir / "USERS.IDX", dir / "USERS.JNL"}) {
    ASSERT_EQ(::chmod(p.c_str(), p == dir.path() ? 0755 : 0644), 0) << p;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
    int bad = 0;
    if (run({"dump", users()}).code != 0) bad |= 1;
    if (run({"find", users(), "user_index", "SECOND7|FIRST7"}).code != 0) bad |= 2;
    if (run({"check", users()}).code != 0) bad |= 4;
    if (run({"info", users()}).code != 0) bad |= 8;
    const result d = run({"delete", users(), "user_index", "SECOND7|FIRST7"});
    if (d.code != 1 || d.err.find("delete needs write access") == std::string::npos) bad |= 16;
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 dump, 2 find, 4 check, 8 info, 16 delete's refusal";
}

// A person types the user file's key as SECOND|FIRST; each name is filled as
// the record holds it (blank-filled here), the level as a number.
TEST_F(KfutilCommands, AUserIsFoundAndDeletedByKeysTypedSegmentBySegment) {
  make_users(30);
  const std::string want = kfutil::to_hex(user_record("FIRST12", "SECOND12", 22));
  struct {
    const char* index;
    const char* key;
    bool found;
  } cases[] = {
      {"user_index", "SECOND12|FIRST12", true},
      {"user_index", "SECOND12|FIRST13", false},
      {"user_index", "SECOND12", false},  // laid over both segments: no first name
      {"level_index", "22|SECOND12", true},
      {"level_index", "23|SECOND12", false},
  };
  for (const auto& c : cases) {
    const result r = run({"find", users(), c.index, c.key});
    EXPECT_EQ(r.code, c.found ? 0 : 1) << c.key << "\n" << r.err;
    EXPECT_EQ(r.out.find(want) != std::string::npos, c.found) << c.key << "\n" << r.out;
    if (!c.found) {
      EXPECT_NE(r.err.find("error 101"), std::string::npos) << r.err;
    }
  }
  const result bad = run({"find", users(), "user_index", "A|B|C"});
  EXPECT_EQ(bad.code, kfutil::exit_usage);
  EXPECT_NE(bad.err.find("KEY has 3 parts separated by |, index user_index has 2 segments"),
            std::string::npos)
      << bad.err;
  const result long_part = run({"find", users(), "user_index", "AARDVARKAARDVARKX|ALICE"});
  EXPECT_EQ(long_part.code, kfutil::exit_usage);
  EXPECT_NE(long_part.err.find("is longer than its segment of 16 bytes"), std::string::npos);
  const result del = run({"delete", users(), "user_index", "SECOND12|FIRST12"});
  ASSERT_EQ(del.code, 0) << del.err;
  EXPECT_EQ(run({"find", users(), "user_index", "SECOND12|FIRST12"}).code, 1);
  EXPECT_EQ(run({"check", users()}).code, 0);
}

// A record whose key a unique index holds already is refused with its line
// and key; the pair holds exactly the records of the lines before it.
TEST_F(KfutilCommands, LoadRefusesATakenKeyNamingLineAndKeyAndKeepsThePairAsBefore) {
  const std::vector<bytes> first_two = {user_record("ALICE", "AARDVARK", 10),
                                        user_record("BOB", "BADGER", 20)};
  std::vector<bytes> all = first_two;
  all.push_back(user_record("ALICE", "AARDVARK", 30));
  all.push_back(user_record("CAROL", "CAT", 40));
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b");
  const result l = run({"load", dir / "a/USERS"}, dump_of(all));
  EXPECT_EQ(l.code, 1);
  const std::string key = kfutil::to_hex(testing::user_key(all[2]));
  EXPECT_NE(l.err.find("line 3: key " + key + " is already in index user_index (unique)"),
            std::string::npos)
      << l.err;
  ASSERT_EQ(run({"load", dir / "b/USERS"}, dump_of(first_two)).code, 0);
  EXPECT_EQ(read_all(dir / "a/USERS.DAT"), read_all(dir / "b/USERS.DAT"));
  EXPECT_EQ(read_all(dir / "a/USERS.IDX"), read_all(dir / "b/USERS.IDX"));
  EXPECT_EQ(run({"check", dir / "a/USERS"}).code, 0);
}

// dump writes the node size and key types; load of that dump makes the same
// geometry, while a dump without the line loads with the definition's.
TEST_F(KfutilCommands, DumpAndLoadKeepTheNodeSizeAndKeyTypes) {
  {
    std::ofstream def(dir / "n.def");
    def << "record_length 40\nindex name 32 0 0 1 0x20\nsegment 0 32 0\n";
  }
  std::string records;
  for (int i = 0; i < 40; ++i) {
    bytes r(40, ' ');
    const std::string name = "NAME" + std::to_string(100 + i);
    std::copy(name.begin(), name.end(), r.begin());
    records += "{\"record\": \"" + kfutil::to_hex(r) + "\"}\n";
  }
  const std::string geometry =
      "{\"geometry\": {\"node_size\": 1024, \"indexes\": {\"name\": {\"key_type\": 12, "
      "\"duplicates\": 0}}}}\n";
  ASSERT_EQ(run({"load", dir / "ONE", "--def", dir / "n.def"}, geometry + records).code, 0);
  const result d = run({"dump", dir / "ONE", "--def", dir / "n.def"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_EQ(d.out.substr(0, geometry.size()), geometry);
  ASSERT_EQ(run({"load", dir / "TWO", "--def", dir / "n.def"}, d.out).code, 0);
  const bytes one = read_all(dir / "ONE.IDX"), two = read_all(dir / "TWO.IDX");
  ASSERT_GE(two.size(), 64u);
  EXPECT_EQ(two[2] | (two[3] << 8), 1024) << "node size";
  EXPECT_EQ(two[17], 12) << "key type";
  EXPECT_EQ(one, two);
  EXPECT_EQ(run({"check", dir / "TWO", "--def", dir / "n.def"}).code, 0);
  ASSERT_EQ(run({"load", dir / "THREE", "--def", dir / "n.def"}, records).code, 0);
  const bytes three = read_all(dir / "THREE.IDX");
  EXPECT_EQ(three[2] | (three[3] << 8), 512);
  EXPECT_EQ(three[17], 0);
}

struct index_damage {
  const char* what;
  void (*damage)(const std::string& idx);
};

// rebuild makes a damaged index whole from the data file: the pair checks
// clean and holds every live record, and the old index is kept beside it.
TEST_F(KfutilCommands, RebuildRestoresAScribbledOrTruncatedIndex) {
  const index_damage cases[] = {
      {"scribbled", [](const std::string& idx) {
         bytes b = read_all(idx);
         for (std::size_t i = 512; i < b.size(); i += 7) b[i] = static_cast<std::uint8_t>(i * 31);
         write_all(idx, b);
       }},
      {"truncated", [](const std::string& idx) { std::filesystem::resize_file(idx, 700); }},
      {"emptied", [](const std::string& idx) { std::filesystem::resize_file(idx, 0); }},
  };
  for (const index_damage& c : cases) {
    testing::temp_dir fresh;
    const std::string base = fresh / "USERS";
    {
      isam_context ctx(fs);
      file_def def = users_definition();
      def.base_name = base;
      ASSERT_EQ(isam_init(ctx, 6, 7, 4), 0);
      ASSERT_EQ(isam_create(ctx, def), 0);
      for (int i = 0; i < 300; ++i) {
        bytes r = user_record(std::string("F").append(std::to_string(i)),
                              std::string("S").append(std::to_string(i % 37)),
                              static_cast<std::int16_t>(i % 50));
        ASSERT_EQ(isam_add(ctx, def.assigned_number, r), 0);
      }
      for (int i = 0; i < 300; i += 9) {
        bytes r(users_record_length);
        bytes key = testing::user_key(user_record("F" + std::to_string(i),
                                                  "S" + std::to_string(i % 37), 0));
        ASSERT_EQ(isam_find(ctx, def.assigned_number + 1, key, r), 0);
        ASSERT_EQ(isam_delete(ctx, def.assigned_number), 0);
      }
      ASSERT_EQ(isam_close_all(ctx), 0);
    }
    const std::string data_order = run({"dump", base, "--order", "data"}).out;
    c.damage(base + ".IDX");
    const bytes damaged = read_all(base + ".IDX");
    ASSERT_EQ(run({"check", base}).code, 1) << c.what;
    const result r = run({"rebuild", base});
    ASSERT_EQ(r.code, 0) << c.what << "\n" << r.err;
    EXPECT_NE(r.out.find("indexes rebuilt from 266 records; user_index 266 entries; "
                         "level_index 266 entries; the old index is kept as " + base +
                         ".IDX.BAK"),
              std::string::npos)
        << r.out;
    const result chk = run({"check", base});
    EXPECT_EQ(chk.code, 0) << c.what << "\n" << chk.out;
    EXPECT_EQ(run({"dump", base, "--order", "data"}).out, data_order) << c.what;
    const result by_key = run({"dump", base, "--index", "level_index"});
    EXPECT_EQ(by_key.code, 0) << by_key.err;
    EXPECT_EQ(read_all(base + ".IDX.BAK"), damaged) << c.what;
    // The manager opens the rebuilt pair and finds by key.
    EXPECT_EQ(run({"find", base, "user_index", "S5|F5"}).code, 0) << c.what;
    EXPECT_EQ(run({"delete", base, "user_index", "S5|F5"}).code, 0) << c.what;
    EXPECT_EQ(run({"check", base}).code, 0) << c.what;
  }
}

TEST_F(KfutilCommands, RebuildRefusesADamagedDataFileNamingTheRecords) {
  make_users(20);
  const bytes idx = read_all(dir / "USERS.IDX");
  bytes dat = read_all(dir / "USERS.DAT");
  dat[652 + 652 * 4] = 0xFF;  // record 5 marked deleted, but not on the chain
  write_all(dir / "USERS.DAT", dat);
  const result r = run({"rebuild", users()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is damaged; indexes are rebuilt only from a sound data file"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("deleted record at 3260 is not on the deleted-record chain"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_all(dir / "USERS.IDX"), idx);
  EXPECT_FALSE(std::filesystem::exists(dir / "USERS.IDX.BAK"));
}

TEST_F(KfutilCommands, InfoTellsTheHeadersInWords) {
  make_users(100);
  ASSERT_EQ(run({"delete", users(), "user_index", "SECOND3|FIRST3"}).code, 0);
  const result r = run({"info", users()});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* part :
       {"USERS.DAT: records of 652 bytes; 99 in use; deleted-record chain of 1; serial counter 100",
        "USERS.IDX: nodes of 512 bytes; 2 indexes",
        // 12 uncompressed entries fill a leaf and 13 an interior node: 16
        // half-full leaves need two interior levels.
        "user_index: key of 32 bytes, key type 0, unique; depth 3, 99 entries in 16 leaves",
        "level_index: key of 22 bytes, key type 0, duplicates allowed; depth 2, 99 entries"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

TEST_F(KfutilCommands, ABasePathTooLongForTheManagerNamesTheLimit) {
  const std::string base = dir.path() + "/" + std::string(60 - dir.path().size() - 1, 'U');
  ASSERT_EQ(base.size(), 60u);
  {
    std::ofstream def(dir / "s.def");
    def << "record_length 8\nindex a 4 0 0 1 0x20\nsegment 0 4 0\n";
  }
  const result l = run({"load", base, "--def", dir / "s.def"}, "");
  EXPECT_EQ(l.code, 1);
  EXPECT_NE(l.err.find("is 60 characters long; the keyed-file manager takes file names of at "
                       "most 63 characters, so a base path may have at most 59"),
            std::string::npos)
      << l.err;
  EXPECT_FALSE(std::filesystem::exists(base + ".DAT"));
}

TEST_F(KfutilCommands, VersionAndHelpAnswerWithoutAPair) {
  const result v = run({"--version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_TRUE(v.out.starts_with("kfutil 1.")) << v.out;
  EXPECT_TRUE(v.out.ends_with("\n")) << v.out;
  const result h = run({"--help"});
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("kfutil rebuild PATH"), std::string::npos);
  EXPECT_NE(h.out.find("kfutil info PATH"), std::string::npos);
}

// A disk that fills up during a load: the load stops at the record the disk
// refused, the pair checks clean with the records before it, and a later
// load (with room again) goes on from there.
TEST_F(KfutilCommands, ALoadThatFillsTheDiskLeavesTheRecordsBeforeItAndTheNextLoadGoesOn) {
  keyfile_test::memory_file_system mem;
  mem.set_size_limit(400 * 1024);
  std::vector<bytes> records;
  for (int i = 0; i < 1000; ++i) {
    records.push_back(user_record(std::string("F").append(std::to_string(i)),
                                  std::string("S").append(std::to_string(i)), 10));
  }
  const result l = run_on(mem, {"load", "/m/USERS"}, dump_of(records));
  ASSERT_EQ(l.code, 1) << l.out;
  const std::string said = "load stopped; ";
  const std::size_t at = l.err.find(said);
  ASSERT_NE(at, std::string::npos) << l.err;
  const int added = std::stoi(l.err.substr(at + said.size()));
  EXPECT_GT(added, 100);
  EXPECT_LT(added, 1000);
  EXPECT_NE(l.err.find("line " + std::to_string(added + 1) + ": error"), std::string::npos)
      << l.err;
  const result c = run_on(mem, {"check", "/m/USERS"});
  EXPECT_EQ(c.code, 0) << c.out;
  EXPECT_NE(c.out.find(std::to_string(added) + " records in use, 0 deleted"), std::string::npos)
      << c.out;
  mem.set_size_limit(64 * 1024 * 1024);
  const std::vector<bytes> rest(records.begin() + added, records.end());
  const result again = run_on(mem, {"load", "/m/USERS"}, dump_of(rest));
  EXPECT_EQ(again.code, 0) << again.err;
  const result full = run_on(mem, {"check", "/m/USERS"});
  EXPECT_EQ(full.code, 0) << full.out;
  EXPECT_NE(full.out.find("1000 records in use"), std::string::npos) << full.out;
}

// A disk that is full from the k-th write on, for every k through the
// creation of a new pair and its first records: whatever the failed load
// left, the next load (with room again) succeeds and the pair checks clean.
TEST_F(KfutilCommands, AFailedCreationNeverBlocksTheNextLoad) {
  const std::vector<bytes> records = {user_record("ALICE", "AARDVARK", 10),
                                      user_record("BOB", "BADGER", 20),
                                      user_record("CAROL", "CAT", 30)};
  for (int k = 1; k <= 30; ++k) {
    keyfile_test::memory_file_system mem;
    keyfile_test::faulty_file_system disk(mem);
    disk.fail_at(keyfile_test::fault_op::write, k, true);
    const result failed = run_on(disk, {"load", "/m/USERS"}, dump_of(records));
    disk.clear_faults();
    // The records that made it are the first ones of the dump: load the rest.
    std::size_t present = 0;
    if (failed.err.find("stays in /m/USERS.JNL") != std::string::npos) {
      ASSERT_EQ(run_on(disk, {"recover", "/m/USERS"}).code, 0) << "write " << k;
    }
    if (disk.exists("/m/USERS.DAT")) {
      const std::string lines = run_on(disk, {"dump", "/m/USERS", "--order", "data"}).out;
      present = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
      present = present > 0 ? present - 1 : 0;  // the geometry line
    }
    ASSERT_LE(present, records.size()) << "write " << k;
    const result again = run_on(
        disk, {"load", "/m/USERS"},
        dump_of(std::vector<bytes>(records.begin() + static_cast<long>(present), records.end())));
    EXPECT_EQ(again.code, 0) << "write " << k << " failed first:\n" << failed.err << again.err;
    const result c = run_on(disk, {"check", "/m/USERS"});
    EXPECT_EQ(c.code, 0) << "write " << k << "\n" << failed.err << c.out;
    EXPECT_NE(c.out.find("3 records in use"), std::string::npos) << "write " << k << "\n" << c.out;
  }
}

}  // namespace
}  // namespace keyfile
