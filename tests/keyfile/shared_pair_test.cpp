// One pair used by several processes (each an isam_context of its own on
// the real file system; open-file-description locks exclude them as they
// exclude processes): locks with a bounded wait, what one sees of
// another's changes, a current record changed by another, a program that
// takes no locks, files cut short, and what kfutil says of a change a
// stopped process left half done. Also the node pool: a deep tree keeps its
// whole search path in buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "keyfile/builtin_defs.h"
#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"
#include "keyfile/isam.h"
#include "tests/keyfile/isam_test_support.h"
#include "tests/support/forwarding_file_system.h"
#include "tools/kfutil_commands.h"

namespace keyfile {
namespace {

using testing::user_key;
using testing::user_record;
using bytes = std::vector<std::uint8_t>;

std::int16_t level_of(const bytes& r) { return static_cast<std::int16_t>(get_le16(r.data() + 128)); }

// One process's view of the user file.
struct node_process {
  explicit node_process(const std::string& base, file_system& fs) : c(fs) {
    users.base_name = base;
    ok = isam_init(c, 6, 7, 4) == 0 && isam_open(c, users) == 0;
  }
  ~node_process() { (void)isam_close_all(c); }
  file_no u() const { return users.assigned_number; }
  int find(const std::string& name, bytes& buf) {
    buf.assign(users_record_length, 0);
    return isam_find(c, u() + 1, user_key(user_record("F", name, 0)), buf);
  }
  int add(const std::string& name, std::int16_t level) {
    bytes r = user_record("F", name, level);
    return isam_add(c, u(), r);
  }

  isam_context c;
  file_def users = users_definition();
  bool ok = false;
};

class SharedPair : public ::testing::Test {
 protected:
  void SetUp() override {
    isam_context c(fs);
    file_def users = users_definition();
    users.base_name = base;
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(isam_create(c, users), 0);
    for (int i = 0; i < 50; ++i) {
      bytes r = user_record("F", std::string("U").append(std::to_string(i)), 10);
      ASSERT_EQ(isam_add(c, users.assigned_number, r), 0);
    }
    ASSERT_EQ(isam_close_all(c), 0);
  }

  testing::temp_dir dir;
  posix_file_system fs;
  const std::string base = dir / "USERS";
};

TEST_F(SharedPair, AHeldPairEndsAnotherProcessWaitWithError60) {
  node_process a(base, fs), b(base, fs);
  ASSERT_TRUE(a.ok && b.ok);
  b.c.lock_wait_ms = 50;
  bytes buf;
  const file_def* held[] = {&a.users};
  {
    isam_hold hold(a.c, held, lock_kind::exclusive);
    ASSERT_EQ(hold.status(), 0);
    EXPECT_EQ(b.find("U1", buf), err::lock_timeout);
    EXPECT_EQ(b.add("LATE", 5), err::lock_timeout);
    EXPECT_EQ(b.c.isam_error, err::lock_timeout);
    // The holder itself goes on.
    EXPECT_EQ(a.find("U1", buf), 0);
  }
  {
    // A reader's hold lets other readers in and keeps writers out.
    isam_hold hold(a.c, held, lock_kind::shared);
    ASSERT_EQ(hold.status(), 0);
    EXPECT_EQ(b.find("U1", buf), 0);
    EXPECT_EQ(b.add("LATE", 5), err::lock_timeout);
  }
  EXPECT_EQ(b.add("LATE", 5), 0);
  EXPECT_EQ(a.find("LATE", buf), 0);
}

TEST_F(SharedPair, EachProcessSeesTheOthersChangesAtItsNextOperation) {
  node_process a(base, fs), b(base, fs);
  ASSERT_TRUE(a.ok && b.ok);
  bytes buf;
  // a has read every node of the pair now (its buffers and caches hold them).
  for (int i = 0; i < 50; ++i) ASSERT_EQ(a.find("U" + std::to_string(i), buf), 0);
  // b deletes some, adds enough to split nodes, and changes a record a has read.
  for (int i = 20; i < 30; ++i) {
    ASSERT_EQ(b.find("U" + std::to_string(i), buf), 0);
    ASSERT_EQ(isam_delete(b.c, b.u()), 0);
  }
  for (int i = 0; i < 40; ++i) ASSERT_EQ(b.add("B" + std::to_string(i), 20), 0);
  ASSERT_EQ(b.find("U7", buf), 0);
  bytes changed = buf;
  changed[128] = 77;
  ASSERT_EQ(isam_rewrite(b.c, b.u(), changed), 0);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(a.find("B" + std::to_string(i), buf), 0) << i;
  for (int i = 20; i < 30; ++i) EXPECT_EQ(a.find("U" + std::to_string(i), buf), err::no_record) << i;
  ASSERT_EQ(a.find("U7", buf), 0);
  EXPECT_EQ(level_of(buf), 77);
  // And a's own adds land beside b's, none lost.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(a.add("A" + std::to_string(i), 30), 0);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(b.find("A" + std::to_string(i), buf), 0) << i;
    EXPECT_EQ(b.find("B" + std::to_string(i), buf), 0) << i;
  }
}

TEST_F(SharedPair, RewriteOrDeleteOfARecordAnotherProcessChangedIsRefusedWith64) {
  node_process a(base, fs), b(base, fs);
  ASSERT_TRUE(a.ok && b.ok);
  bytes mine, theirs;
  ASSERT_EQ(a.find("U3", mine), 0);
  ASSERT_EQ(b.find("U3", theirs), 0);
  bytes newer = theirs;
  newer[128] = 55;
  ASSERT_EQ(isam_rewrite(b.c, b.u(), newer), 0);
  bytes changed = mine;
  changed[128] = 66;
  EXPECT_EQ(isam_rewrite(a.c, a.u(), changed), err::record_changed);
  EXPECT_EQ(a.c.isam_error_file, a.u());
  EXPECT_EQ(isam_delete(a.c, a.u()), err::record_changed);
  // Read afresh, the change goes through.
  ASSERT_EQ(a.find("U3", mine), 0);
  EXPECT_EQ(level_of(mine), 55);
  changed = mine;
  changed[128] = 66;
  EXPECT_EQ(isam_rewrite(a.c, a.u(), changed), 0);
  ASSERT_EQ(b.find("U3", theirs), 0);
  EXPECT_EQ(level_of(theirs), 66);
}

TEST_F(SharedPair, AChangeByAProgramWithoutLocksIsNotWrittenOver) {
  node_process a(base, fs);
  ASSERT_TRUE(a.ok);
  bytes buf;
  ASSERT_EQ(a.find("U1", buf), 0);  // a holds the data file's header now
  // A program that knows nothing of the journal moves the serial counter
  // (header offset 36) in place.
  {
    std::fstream f(base + ".DAT", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    std::array<std::uint8_t, 4> serial{};
    put_le32(serial.data(), 5000);
    f.seekp(36);
    f.write(reinterpret_cast<const char*>(serial.data()), 4);
  }
  ASSERT_EQ(a.add("NEW", 1), 0);
  std::ifstream f(base + ".DAT", std::ios::binary);
  std::array<std::uint8_t, 64> header{};
  f.read(reinterpret_cast<char*>(header.data()), 64);
  // The add started from the header on disk: the other program's counter
  // is kept (and moved on by this add), not overwritten by a stale image.
  EXPECT_GE(get_le32(header.data() + 36), 5000u);
}

TEST_F(SharedPair, AFileShorterThanItsHeaderSaysIsRefusedAtOpenWith63) {
  for (const char* suffix : {".IDX", ".DAT"}) {
    SCOPED_TRACE(suffix);
    const std::string path = base + suffix;
    std::array<std::uint8_t, 64> header{};
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(header.data()), 64);
    const std::uint32_t logical_end = get_le32(header.data() + 28);
    std::filesystem::copy_file(path, path + ".keep");
    // Cut into the bytes in use (past them, in the grown but unused space,
    // a shorter file is no damage).
    std::filesystem::resize_file(path, logical_end + 1 - 300);
    isam_context c(fs);
    file_def users = users_definition();
    users.base_name = base;
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    EXPECT_EQ(isam_open(c, users), err::file_shorter_than_header);
    EXPECT_EQ(c.isam_error_file, std::string(suffix) == ".IDX" ? 1 : 0);
    EXPECT_EQ(isam_close_all(c), 0);
    std::filesystem::remove(path);
    std::filesystem::rename(path + ".keep", path);
  }
}

TEST_F(SharedPair, ADamagedJournalNeverDamagesThePair) {
  const std::string journal = base + ".JNL";
  const auto intact = [&] {
    std::ifstream d(base + ".DAT", std::ios::binary), i(base + ".IDX", std::ios::binary);
    return std::make_pair(std::string(std::istreambuf_iterator<char>(d), {}),
                          std::string(std::istreambuf_iterator<char>(i), {}));
  };
  const auto pair_before = intact();
  auto overwrite = [&](std::uint64_t at, const std::string& bytes) {
    std::fstream f(journal, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // Garbage over the frames and a header that claims frames to finish;
  // then garbage over the header itself.
  std::array<std::uint8_t, 512> header{};
  std::ifstream(journal, std::ios::binary).read(reinterpret_cast<char*>(header.data()), 512);
  put_le64(header.data() + 72, 4096);  // committed end, past the applied end
  const std::string garbage(3000, '\x5A');
  overwrite(512, garbage);
  overwrite(0, std::string(reinterpret_cast<const char*>(header.data()), 512));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      node_process a(base, fs);
      ASSERT_TRUE(a.ok) << a.c.isam_error;
      bytes buf;
      EXPECT_EQ(a.find("U9", buf), 0);
    }
    EXPECT_EQ(intact(), pair_before);
    overwrite(0, garbage.substr(0, 512));
  }
  node_process b(base, fs);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.add("AFTER", 3), 0);
}

// A file system whose k-th write ends the "process" (throws), leaving what
// it wrote so far in place: a node killed while it writes a change.
class dying_file_system final : public keyfile_test::forwarding_file_system {
 public:
  struct died {};
  using forwarding_file_system::forwarding_file_system;
  void die_at_write(int k) { left_ = k; }

 private:
  class dying_file final : public keyfile_test::forwarding_file {
   public:
    dying_file(std::unique_ptr<file> f, int& left) : forwarding_file(std::move(f)), left_(left) {}
    long write_at(std::uint64_t o, std::span<const std::uint8_t> b) override {
      if (left_ > 0 && --left_ == 0) throw died{};
      return forwarding_file::write_at(o, b);
    }

   private:
    int& left_;
  };
  std::unique_ptr<file> wrap(const std::string&, std::unique_ptr<file> f) override {
    if (!f) return nullptr;
    return std::make_unique<dying_file>(std::move(f), left_);
  }
  int left_ = 0;
};

TEST_F(SharedPair, KfutilReportsAChangeLeftHalfDoneAndRecoverFinishesIt) {
  dying_file_system dying(fs);
  {
    node_process a(base, dying);
    ASSERT_TRUE(a.ok);
    // Writes of an add: the journal's frames, its header, then the pair's
    // files; the process dies while it writes the pair's files.
    dying.die_at_write(4);
    EXPECT_THROW((void)a.add("HALF", 9), dying_file_system::died);
    dying.die_at_write(0);
    a.c.files.stop();  // the dead process writes nothing more
  }
  auto kfutil = [&](std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int code = kfutil::run_kfutil(args, in, out, err, fs);
    return std::make_pair(code, out.str() + err.str());
  };
  auto [code, text] = kfutil({"check", base});
  EXPECT_EQ(code, 1);
  EXPECT_NE(text.find("did not finish"), std::string::npos) << text;
  EXPECT_EQ(text.find("finding"), std::string::npos) << text;
  std::tie(code, text) = kfutil({"recover", base});
  EXPECT_EQ(code, 0) << text;
  std::tie(code, text) = kfutil({"check", base});
  EXPECT_EQ(code, 0) << text;
  EXPECT_NE(text.find("51 records in use"), std::string::npos) << text;
  node_process b(base, fs);
  bytes buf;
  EXPECT_EQ(b.find("HALF", buf), 0);
}

// A file system on which nothing can be opened for writing: read-only media.
class read_only_file_system final : public keyfile_test::forwarding_file_system {
 public:
  using forwarding_file_system::forwarding_file_system;
  std::unique_ptr<file> open(const std::string&) override { return nullptr; }
  std::unique_ptr<file> create(const std::string&) override { return nullptr; }
  std::unique_ptr<file> open_or_create(const std::string&) override { return nullptr; }
};

TEST_F(SharedPair, KfutilChecksAPairWithAJournalOnReadOnlyMedia) {
  read_only_file_system read_only(fs);
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(kfutil::run_kfutil({"check", base}, in, out, err, read_only), 0) << err.str();
  EXPECT_NE(out.str().find("50 records in use"), std::string::npos) << out.str();
}

// Counts the reads of each position of the index file.
class counting_file_system final : public keyfile_test::forwarding_file_system {
 public:
  using forwarding_file_system::forwarding_file_system;
  std::map<std::uint64_t, int> index_reads;

 private:
  class counting_file final : public keyfile_test::forwarding_file {
   public:
    counting_file(std::unique_ptr<file> f, std::map<std::uint64_t, int>* reads)
        : forwarding_file(std::move(f)), reads_(reads) {}
    long read_at(std::uint64_t o, std::span<std::uint8_t> b) override {
      if (reads_ != nullptr) ++(*reads_)[o];
      return forwarding_file::read_at(o, b);
    }

   private:
    std::map<std::uint64_t, int>* reads_;
  };
  std::unique_ptr<file> wrap(const std::string& p, std::unique_ptr<file> f) override {
    if (!f) return nullptr;
    const bool index = p.size() >= 4 && p.substr(p.size() - 4) == ".IDX";
    return std::make_unique<counting_file>(std::move(f), index ? &index_reads : nullptr);
  }
};

TEST(NodePool, ADeepTreeKeepsItsRootAndSearchPathInBuffers) {
  testing::temp_dir dir;
  posix_file_system real;
  counting_file_system fs(real);
  file_def users = users_definition();
  users.base_name = dir / "USERS";
  constexpr int n = 2000;
  {
    // 128-byte nodes hold three keys: 2,000 users make a tree of 7 levels
    // and more, deeper than the 6 buffers asked for.
    isam_context c(fs);
    ASSERT_EQ(isam_init(c, 6, 7, 1), 0);
    ASSERT_EQ(isam_create(c, users), 0);
    for (int i = 0; i < n; ++i) {
      bytes r = user_record("F", "U" + std::to_string(i * 7919 % n), 10);
      ASSERT_EQ(isam_add(c, users.assigned_number, r), 0);
    }
    ASSERT_EQ(isam_close_all(c), 0);
  }
  isam_context c(fs);
  ASSERT_EQ(isam_init(c, 6, 7, 1), 0);
  ASSERT_EQ(isam_open(c, users), 0);
  const std::uint32_t root = c.files.peek(users.assigned_number + 1)->header.root_position;
  bytes buf(users_record_length);
  // The first searches show the depth; the pool grows to it between them.
  for (const char* name : {"U1", "U2"}) {
    ASSERT_EQ(isam_find(c, users.assigned_number + 1, user_key(user_record("F", name, 0)), buf), 0);
  }
  const int depth = c.files.deepest_descent();
  EXPECT_GE(depth, 7);
  fs.index_reads.clear();
  for (int i = 0; i < 300; ++i) {
    const std::string name = "U" + std::to_string(i * 37 % n);
    ASSERT_EQ(isam_find(c, users.assigned_number + 1, user_key(user_record("F", name, 0)), buf), 0);
  }
  EXPECT_GE(static_cast<int>(c.files.pool().buffers.size()), depth + 2);
  EXPECT_EQ(fs.index_reads[root], 0) << "the root was read again";
  (void)isam_close_all(c);
}

}  // namespace
}  // namespace keyfile
