// The file-system doubles under the keyed-file manager's tests: what the
// crash simulator keeps and loses in a kill and a power cut, how it numbers
// pending changes for a selector, and the locks, identities and name lookup
// that it and the in-memory file system share with the POSIX one.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/crash_file_system.h"
#include "tests/support/keyfile_faults.h"

namespace keyfile_test {
namespace {

using namespace std::string_literals;
using keyfile::lock_kind;
using keyfile::lock_result;
using bytes = std::vector<std::uint8_t>;
using image = crash_file_system::image;

// Turns text into bytes so it can be compared with contents() and image entries.
bytes b(std::string_view s) { return bytes(s.begin(), s.end()); }

// Asserts that the whole text was written. In a void helper, a failing ASSERT returns only from
// the helper, so the calling test goes on.
void put(keyfile::file& f, std::uint64_t at, std::string_view s) {
  const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  ASSERT_EQ(f.write_at(at, in), static_cast<long>(s.size()));
}

// A file holding `text` whose data and name are both durable.
std::unique_ptr<keyfile::file> durable_file(crash_file_system& fs, const std::string& name,
                                            std::string_view text) {
  // The data sync and the directory sync together leave nothing pending, which the zero count
  // confirms. A later power cut therefore cannot lose this file.
  auto f = fs.create(name);
  put(*f, 0, text);
  EXPECT_TRUE(f->sync());
  EXPECT_TRUE(fs.sync_directory(name));
  EXPECT_EQ(fs.pending_count(), 0);
  return f;
}

// Selectors for power_cut, called with each pending change's number: keep_none drops every change,
// keep_all applies every one.
const auto keep_none = [](int) { return false; };
const auto keep_all = [](int) { return true; };

// ------------------------------------------------------------ power cuts

TEST(CrashFileSystem, UnsyncedWritesAreLostInAPowerCutWhileSyncedOnesStay) {
  crash_file_system fs;
  auto unsynced = durable_file(fs, "U.DAT", "synced");
  auto synced = durable_file(fs, "S.DAT", "old");
  put(*unsynced, 0, "LATER!");
  put(*unsynced, 6, "+tail");
  put(*synced, 0, "new");
  ASSERT_TRUE(synced->sync());
  EXPECT_EQ(fs.contents("U.DAT"), b("LATER!+tail"));
  // Two pending changes: both writes to U.DAT. S.DAT's write stopped being pending when it was
  // synced.
  EXPECT_EQ(fs.pending_count(), 2);

  fs.power_cut(keep_none);
  EXPECT_EQ(fs.snapshot(), (image{{"S.DAT", b("new")}, {"U.DAT", b("synced")}}));
  EXPECT_EQ(fs.pending_count(), 0);
}

// Example for mask 0b011: "ABCDEFGH", then "xx" at 1 gives "AxxDEFGH", then "yyy" at 2 overwrites
// the second x, giving "AxyyyFGH". Mask 0b100 applies only "zz" at 9, which grows the file to 11
// bytes with a zero at 8.
TEST(CrashFileSystem, SelectorKeepsTheChosenWritesAppliedInTheOrderMade) {
  // Pending writes over a durable "ABCDEFGH": 0 puts "xx" at 1, 1 puts "yyy"
  // at 2 (over one byte of write 0), 2 puts "zz" at 9 (one byte past the
  // end, so the gap reads 0).
  struct subset {
    unsigned mask;  // bit i keeps pending write i
    std::string expected;
  };
  const subset subsets[] = {
      {0b000, "ABCDEFGH"},      {0b001, "AxxDEFGH"},      {0b010, "AByyyFGH"},
      {0b011, "AxyyyFGH"},      {0b100, "ABCDEFGH\0zz"s}, {0b101, "AxxDEFGH\0zz"s},
      {0b111, "AxyyyFGH\0zz"s},
  };
  for (const subset& s : subsets) {
    SCOPED_TRACE("mask " + std::to_string(s.mask));
    crash_file_system fs;
    auto f = durable_file(fs, "F.DAT", "ABCDEFGH");
    put(*f, 1, "xx");
    put(*f, 2, "yyy");
    put(*f, 9, "zz");
    std::vector<int> asked;
    fs.power_cut([&](int i) {
      asked.push_back(i);
      return ((s.mask >> i) & 1) != 0;
    });
    // The selector is asked once per pending write, in the order the writes were made.
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(fs.contents("F.DAT"), b(s.expected));
  }
}

// Numbering puts all data writes first, across files in the order made (0 to 2), then the name
// changes: the create of R (3) and the removal of Q (4).
TEST(CrashFileSystem, WritesOfAllFilesAreNumberedFirstThenNameChanges) {
  crash_file_system fs;
  auto p = durable_file(fs, "P", "pppp");
  auto q = durable_file(fs, "Q", "qqqq");
  put(*p, 0, "1");              // 0
  put(*q, 1, "2");              // 1
  put(*p, 2, "3");              // 2
  auto r = fs.create("R");      // 3
  ASSERT_TRUE(fs.remove("Q"));  // 4
  EXPECT_EQ(fs.pending_writes(), 3);
  EXPECT_EQ(fs.pending_names(), 2);

  std::vector<int> asked;
  fs.power_cut([&](int i) {
    asked.push_back(i);
    // Keeping 1 and 3 applies only Q's "2" at offset 1 and R's creation. Dropping the removal
    // keeps Q, so Q reads "q2qq", and P loses both its writes.
    return i == 1 || i == 3;
  });
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(fs.snapshot(), (image{{"P", b("pppp")}, {"Q", b("q2qq")}, {"R", {}}}));
}

// snapshot is the live view. durable_snapshot is what a cut that keeps nothing leaves: the removal
// undone, the new file gone, the unsynced write dropped.
TEST(CrashFileSystem, DurableSnapshotIsWhatACutKeepingNothingLeaves) {
  crash_file_system fs;
  auto kept = durable_file(fs, "D/KEPT", "kept");
  // The returned file object is destroyed at once. Its data and name were already durable, so
  // D/GONE is still in the durable image.
  durable_file(fs, "D/GONE", "gone");
  put(*kept, 2, "XYZ");
  ASSERT_TRUE(fs.remove("D/GONE"));
  auto added = fs.create("D/ADDED");
  put(*added, 0, "added");
  const image before = fs.snapshot();
  EXPECT_EQ(before, (image{{"D/ADDED", b("added")}, {"D/KEPT", b("keXYZ")}}));
  const image durable = fs.durable_snapshot();
  EXPECT_EQ(durable, (image{{"D/GONE", b("gone")}, {"D/KEPT", b("kept")}}));

  fs.power_cut(keep_none);
  EXPECT_EQ(fs.snapshot(), durable);
}

// Only a directory sync on a path in BBS makes the new name durable. The file named in that path
// does not have to exist. A sync of another directory does not help, and open_or_create behaves
// like create here.
TEST(CrashFileSystem, ACreatedNameWithoutItsDirectorySyncedVanishes) {
  struct way {
    const char* name;
    bool open_or_create;
    const char* synced_directory_of;  // path given to sync_directory, or none
    bool survives;
  };
  const way ways[] = {
      {"CreateUnsynced", false, nullptr, false},
      {"OpenOrCreateUnsynced", true, nullptr, false},
      {"OtherDirectorySynced", false, "OTHER/X.DAT", false},
      {"OwnDirectorySynced", false, "BBS/ANY.DAT", true},
  };
  for (const way& w : ways) {
    SCOPED_TRACE(w.name);
    crash_file_system fs;
    auto f = w.open_or_create ? fs.open_or_create("BBS/NEW.DAT") : fs.create("BBS/NEW.DAT");
    put(*f, 0, "data");
    ASSERT_TRUE(f->sync());  // the data is durable; only the name is at stake
    if (w.synced_directory_of != nullptr) {
      ASSERT_TRUE(fs.sync_directory(w.synced_directory_of));
    }
    EXPECT_TRUE(fs.exists("BBS/NEW.DAT"));

    fs.power_cut(keep_none);
    EXPECT_EQ(fs.exists("BBS/NEW.DAT"), w.survives);
    if (w.survives) {
      EXPECT_EQ(fs.contents("BBS/NEW.DAT"), b("data"));
    }
  }
}

TEST(CrashFileSystem, ARemovalWithoutItsDirectorySyncedIsUndone) {
  for (const bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "directory synced" : "directory not synced");
    crash_file_system fs;
    durable_file(fs, "BBS/OLD.DAT", "kept");
    const std::uint64_t id = fs.identity("BBS/OLD.DAT");
    // The lower-case name finds OLD.DAT by case-insensitive match.
    ASSERT_TRUE(fs.remove("BBS/old.dat"));
    EXPECT_FALSE(fs.exists("BBS/OLD.DAT"));
    // The name is used again at once, data synced, name not.
    auto again = fs.create("BBS/OLD.DAT");
    put(*again, 0, "new");
    ASSERT_TRUE(again->sync());
    if (synced) {
      ASSERT_TRUE(fs.remove("BBS/OLD.DAT"));
      ASSERT_TRUE(fs.sync_directory("BBS/OLD.DAT"));
    }

    // Without a directory sync the cut undoes both the removal and the re-creation, so the old
    // file returns with its old content and identity. With the sync, both removals are durable and
    // the name stays gone.
    fs.power_cut(keep_none);
    EXPECT_EQ(fs.exists("BBS/OLD.DAT"), !synced);
    if (!synced) {
      EXPECT_EQ(fs.contents("BBS/OLD.DAT"), b("kept"));
      EXPECT_EQ(fs.identity("BBS/OLD.DAT"), id);
    }
  }
}

// Emptying an existing file by create counts as a pending data write, not a name change. Dropping
// it brings "HELLO" back, and keeping it leaves the file empty.
TEST(CrashFileSystem, CreateOverAnExistingFileEmptiesItAsAPendingWrite) {
  crash_file_system fs;
  durable_file(fs, "H.DAT", "HELLO");
  auto f = fs.create("H.DAT");
  EXPECT_EQ(f->size(), 0u);
  EXPECT_EQ(fs.pending_writes(), 1);
  EXPECT_EQ(fs.pending_names(), 0);
  fs.power_cut(keep_none);
  EXPECT_EQ(fs.contents("H.DAT"), b("HELLO"));

  // Assigning destroys the previous file object before the cut.
  f = fs.create("H.DAT");
  fs.power_cut(keep_all);
  EXPECT_TRUE(fs.exists("H.DAT"));
  EXPECT_EQ(fs.contents("H.DAT"), bytes());
}

// After a cut, file objects from before it are dead: reads and writes return -1, sync fails, size
// is UINT64_MAX and locking fails. A new object on the same name can take the exclusive lock the
// old one held.
TEST(CrashFileSystem, PowerCutKillsOpenFilesDropsLocksAndChangesTheBoot) {
  crash_file_system fs;
  auto a = durable_file(fs, "L.DAT", "x");
  ASSERT_EQ(a->lock(lock_kind::exclusive, 0), lock_result::taken);
  const std::string boot = fs.boot_id();
  fs.power_cut(keep_all);
  EXPECT_NE(fs.boot_id(), boot);
  std::uint8_t one = 0;
  EXPECT_EQ(a->read_at(0, {&one, 1}), -1);
  EXPECT_EQ(a->write_at(0, std::span<const std::uint8_t>(&one, 1)), -1);
  EXPECT_FALSE(a->sync());
  EXPECT_EQ(a->size(), UINT64_MAX);
  EXPECT_EQ(a->lock(lock_kind::shared, 0), lock_result::failed);
  auto b2 = fs.open("L.DAT");
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(b2->lock(lock_kind::exclusive, 0), lock_result::taken);
}

// ------------------------------------------------------------ kills

// Four writes of two bytes over "........"; the kill comes at write k.
TEST(CrashFileSystem, KillAfterWritesThrowsAtTheKthWriteAndLeavesEarlierOnesLive) {
  // The first block checks that each put counts as exactly one write in writes_seen, so the k-th
  // write is the k-th piece.
  const char* pieces[] = {"aa", "bb", "cc", "dd"};
  auto setup = [](crash_file_system& fs) { durable_file(fs, "K.DAT", "........"); };
  int writes = 0;
  {
    crash_file_system fs;
    setup(fs);
    const int before = fs.writes_seen();
    auto f = fs.open("K.DAT");
    for (int i = 0; i < 4; ++i) put(*f, 2 * i, pieces[i]);
    writes = fs.writes_seen() - before;
  }
  ASSERT_EQ(writes, 4);
  // For k = 3: two puts land, the third throws simulated_kill without being applied, the contents
  // read "aabb....", and two writes stay pending. A kill leaves the boot id unchanged, unlike a
  // power cut.
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("kill at write " + std::to_string(k));
    crash_file_system fs;
    setup(fs);
    const std::string boot = fs.boot_id();
    fs.kill_after_writes(k);
    auto f = fs.open("K.DAT");
    ASSERT_EQ(f->lock(lock_kind::exclusive, 0), lock_result::taken);
    int done = 0;
    try {
      for (int i = 0; i < 4; ++i) {
        put(*f, 2 * i, pieces[i]);
        ++done;
      }
      ADD_FAILURE() << "no kill";
    } catch (const simulated_kill&) {
    }
    EXPECT_EQ(done, k - 1);
    const std::size_t n = 2 * static_cast<std::size_t>(k - 1);
    EXPECT_EQ(fs.contents("K.DAT"),
              b(std::string("aabbccdd").substr(0, n) + std::string("........").substr(n)));
    EXPECT_EQ(fs.pending_writes(), k - 1);
    EXPECT_EQ(fs.boot_id(), boot);
    // The killed process's file is dead and its lock gone; the next process
    // writes freely (the kill fired once).
    EXPECT_EQ(f->lock(lock_kind::shared, 0), lock_result::failed);
    auto next = fs.open("K.DAT");
    EXPECT_EQ(next->lock(lock_kind::exclusive, 0), lock_result::taken);
    put(*next, 0, "zz");
  }
}

TEST(CrashFileSystem, KillAtASyncLeavesItsDataPending) {
  crash_file_system fs;
  auto f = durable_file(fs, "S.DAT", "old");
  put(*f, 0, "new");
  auto n = fs.create("N.DAT");
  put(*n, 0, "data");
  // File syncs and directory syncs are counted together: the first goes
  // through, the second dies.
  fs.kill_after_syncs(2);
  ASSERT_TRUE(n->sync());
  EXPECT_THROW((void)fs.sync_directory("N.DAT"), simulated_kill);
  // The one pending write is S.DAT's "new", since N.DAT's data was synced. The one pending name is
  // N.DAT's creation, whose directory sync died.
  EXPECT_EQ(fs.pending_writes(), 1);
  EXPECT_EQ(fs.pending_names(), 1);
  EXPECT_EQ(fs.contents("S.DAT"), b("new"));
  EXPECT_FALSE(f->sync());  // dead since the kill

  fs.power_cut(keep_none);
  // Keeping nothing drops S.DAT's write and N.DAT's name, even though N.DAT's data was synced.
  EXPECT_EQ(fs.snapshot(), (image{{"S.DAT", b("old")}}));
}

// ------------------------------------------------------------ both doubles

template <class Fs>
class FileDoubles : public ::testing::Test {};
using doubles = ::testing::Types<memory_file_system, crash_file_system>;
// Every typed test below runs once on each double.
TYPED_TEST_SUITE(FileDoubles, doubles);

// Each pair gets a fresh file system. The second object is opened by the lower-case name and
// reaches the same file's lock. Only shared-over-shared is granted within the 1000 wait.
TYPED_TEST(FileDoubles, LocksOfTwoFileObjectsExcludeEachOther) {
  struct pair {
    lock_kind held;
    lock_kind asked;
    lock_result expected;
  };
  const pair pairs[] = {
      {lock_kind::shared, lock_kind::shared, lock_result::taken},
      {lock_kind::shared, lock_kind::exclusive, lock_result::timed_out},
      {lock_kind::exclusive, lock_kind::shared, lock_result::timed_out},
      {lock_kind::exclusive, lock_kind::exclusive, lock_result::timed_out},
  };
  for (const pair& p : pairs) {
    TypeParam fs;
    auto a = fs.create("F.DAT");
    auto b2 = fs.open("f.dat");
    ASSERT_EQ(a->lock(p.held, 0), lock_result::taken);
    EXPECT_EQ(b2->lock(p.asked, 1000), p.expected)
        << static_cast<int>(p.held) << " then " << static_cast<int>(p.asked);
  }
}

TYPED_TEST(FileDoubles, RelockingConvertsTheHoldersOwnLock) {
  TypeParam fs;
  auto a = fs.create("F.DAT");
  auto b2 = fs.open("F.DAT");
  auto c = fs.open("F.DAT");
  ASSERT_EQ(a->lock(lock_kind::shared, 0), lock_result::taken);
  ASSERT_EQ(b2->lock(lock_kind::shared, 0), lock_result::taken);
  // Raising while another reader holds on fails and keeps the shared lock.
  EXPECT_EQ(a->lock(lock_kind::exclusive, 0), lock_result::timed_out);
  EXPECT_EQ(c->lock(lock_kind::exclusive, 0), lock_result::timed_out);
  b2->unlock();
  EXPECT_EQ(c->lock(lock_kind::exclusive, 0), lock_result::timed_out);
  EXPECT_EQ(a->lock(lock_kind::exclusive, 0), lock_result::taken);
  EXPECT_EQ(b2->lock(lock_kind::shared, 0), lock_result::timed_out);
  // Lowering lets readers in.
  EXPECT_EQ(a->lock(lock_kind::shared, 0), lock_result::taken);
  EXPECT_EQ(b2->lock(lock_kind::shared, 0), lock_result::taken);
}

TYPED_TEST(FileDoubles, ClosingOrDestroyingAFileDropsItsLock) {
  TypeParam fs;
  auto a = fs.create("F.DAT");
  auto b2 = fs.open("F.DAT");
  ASSERT_EQ(a->lock(lock_kind::exclusive, 0), lock_result::taken);
  EXPECT_EQ(b2->lock(lock_kind::exclusive, 0), lock_result::timed_out);
  // close succeeds only the first time. Both an explicit close and destroying the object through
  // reset release the lock.
  EXPECT_TRUE(a->close());
  EXPECT_EQ(b2->lock(lock_kind::exclusive, 0), lock_result::taken);
  b2.reset();
  auto c = fs.open("F.DAT");
  EXPECT_EQ(c->lock(lock_kind::exclusive, 0), lock_result::taken);
  // A closed file is done with.
  EXPECT_FALSE(a->close());
  EXPECT_EQ(a->write_at(0, std::span<const std::uint8_t>()), -1);
}

// Identity is nonzero for a file and 0 for a name with no file. Lookup by identity(name) ignores
// case. Create over an existing file keeps its identity.
TYPED_TEST(FileDoubles, IdentityFollowsTheFileNotTheName) {
  TypeParam fs;
  auto f = fs.create("D/F.DAT");
  auto g = fs.create("D/G.DAT");
  const std::uint64_t id = f->identity();
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, g->identity());
  EXPECT_EQ(fs.identity("D/f.dat"), id);
  EXPECT_EQ(fs.open("D/F.DAT")->identity(), id);
  EXPECT_EQ(fs.create("D/F.DAT")->identity(), id);  // emptied, same file
  EXPECT_EQ(fs.identity("D/NONE.DAT"), 0u);
  // A removed and re-created name is another file, with its own lock.
  ASSERT_EQ(f->lock(lock_kind::exclusive, 0), lock_result::taken);
  ASSERT_TRUE(fs.remove("D/F.DAT"));
  auto h = fs.create("D/F.DAT");
  // After remove and create, the name names a new file. Its exclusive lock is granted while f,
  // still alive, holds an exclusive lock on the removed file.
  EXPECT_NE(h->identity(), id);
  EXPECT_NE(h->identity(), g->identity());
  EXPECT_EQ(f->identity(), id);
  EXPECT_EQ(h->lock(lock_kind::exclusive, 0), lock_result::taken);
}

TYPED_TEST(FileDoubles, NamesAreFoundExactlyOrByAUniqueCaseInsensitiveMatch) {
  TypeParam fs;
  for (const char* name : {"D/USERS.DAT", "D/Dup.x", "D/DUP.X", "E/OTHER.DAT"}) {
    ASSERT_NE(fs.create(name), nullptr);
  }
  struct lookup {
    const char* path;
    bool found;
  };
  // An exact match comes first. A case-insensitive match counts only when it is the only one, so
  // "D/dup.x" fits both "Dup.x" and "DUP.X" and is not found. "e/OTHER.DAT" is not found either,
  // and "D/USERS" shows there is no prefix match.
  const lookup lookups[] = {
      {"D/USERS.DAT", true}, {"D/users.dat", true},  {"D/Dup.x", true},      {"D/DUP.X", true},
      {"D/dup.x", false},    {"D/OTHER.DAT", false}, {"e/OTHER.DAT", false}, {"D/USERS", false},
  };
  for (const lookup& l : lookups) {
    EXPECT_EQ(fs.exists(l.path), l.found) << l.path;
    EXPECT_EQ(fs.open(l.path) != nullptr, l.found) << l.path;
  }
  // open_or_create opens the match; with none (or several) it creates by
  // exactly the name given.
  EXPECT_EQ(fs.open_or_create("D/users.dat")->identity(), fs.identity("D/USERS.DAT"));
  EXPECT_FALSE(fs.exists("D/dup.x"));
  // With the match ambiguous, open_or_create makes a third file under exactly "D/dup.x".
  ASSERT_NE(fs.open_or_create("D/dup.x"), nullptr);
  EXPECT_TRUE(fs.exists("D/dup.x"));
  EXPECT_TRUE(fs.remove("D/DUP.X"));
  EXPECT_FALSE(fs.remove("D/NONE.DAT"));
}

// ------------------------------------------------------------ faulty wrapper

TEST(FaultyFileSystem, LockDirectorySyncAndOpenOrCreateFailAtTheArmedCall) {
  // fail_at(op, n) makes the n-th call of that operation after arming fail once, and later calls
  // pass. Here the second lock call fails and the third is granted.
  memory_file_system mem;
  faulty_file_system faulty(mem);
  auto f = faulty.create("F.DAT");
  faulty.fail_at(fault_op::lock, 2);
  EXPECT_EQ(f->lock(lock_kind::shared, 0), lock_result::taken);
  EXPECT_EQ(f->lock(lock_kind::exclusive, 0), lock_result::failed);
  EXPECT_EQ(f->lock(lock_kind::exclusive, 0), lock_result::taken);

  faulty.fail_at(fault_op::sync_directory, 1);
  EXPECT_FALSE(faulty.sync_directory("F.DAT"));
  EXPECT_TRUE(faulty.sync_directory("F.DAT"));
  // Only the directory sync that got through reached the in-memory file system, so its count is 1.
  EXPECT_EQ(mem.directory_sync_count(), 1);

  // open_or_create is an open when the file is there, else a create.
  faulty.fail_at(fault_op::open, 1);
  EXPECT_EQ(faulty.open_or_create("f.dat"), nullptr);
  faulty.fail_at(fault_op::create, 1);
  EXPECT_EQ(faulty.open_or_create("NEW.DAT"), nullptr);
  EXPECT_FALSE(mem.exists("NEW.DAT"));
  EXPECT_NE(faulty.open_or_create("NEW.DAT"), nullptr);
  // One lock fault, one directory-sync fault, one open fault and one create fault.
  EXPECT_EQ(faulty.faults_injected(), 4);
}

}  // namespace
}  // namespace keyfile_test
