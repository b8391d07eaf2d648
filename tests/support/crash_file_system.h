// crash_file_system: an in-memory file_system that knows what a crash may
// lose, so that tests can kill the manager between any two writes or cut the
// power and then check what a later run finds.
//
// Contents. Every file has a live content (what running processes read: the
// page cache) and a durable content (what the disk holds). write_at changes
// the live content at once and is kept as a pending write of that file until
// the file's sync(), which makes the whole live content durable.
//
// Names. A create, an open_or_create that creates, and a remove change the
// live names at once and stay pending name changes until sync_directory() of
// their directory (the path up to its last '/'; "" for a bare name) makes the
// live names of that directory durable. After a power cut a file's data is
// reached only through a durable name: a created name never synced vanishes,
// a removed name never synced comes back with its data. A `create` of an
// existing name empties that same file (like O_TRUNC): this counts as a
// pending write of the file, not as a name change.
//
// Two kinds of crash:
//   kill       kill_after_writes(k) / kill_after_syncs(k): the k-th call from
//              now is not performed and throws simulated_kill (out of
//              write_at, sync or sync_directory). The process is gone, the
//              kernel is not: live contents and names stay as they are.
//              Every `file` handed out so far becomes dead and its lock is
//              dropped (all managers of a test count as one process).
//   power_cut  the live state becomes: the durable names plus the pending
//              name changes the selector keeps, each file holding its durable
//              content plus the pending writes of that file the selector
//              keeps, applied in the order they were made. Then everything
//              is durable, every lock is gone, every `file` handed out so far
//              is dead and boot_id() changes.
// A kill fires once; power_cut disarms a kill not yet fired.
// A dead `file` fails every call (-1, false, UINT64_MAX, lock_result::failed,
// identity 0), as does a closed one.
//
// Selector numbering: power_cut calls keep(i) exactly once for each pending
// change, i = 0, 1, 2, ... in this order: first the pending writes of all
// files in the order they were made (0 .. pending_writes()-1), then the
// pending name changes in the order they were made (pending_writes() ..
// pending_count()-1). So a test can enumerate subsets as bit masks, or draw
// from a seeded generator and replay the same cut from the seed.
//
// Names are looked up, and locks and identities behave, as in
// memory_file_system (see file_model.h). Identities survive a power cut
// (they stand for inode numbers). Files handed out may outlive this object
// only while no call is made on them (destroying them is allowed).
// Single-threaded.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keyfile/file_system.h"

namespace keyfile_test {

class simulated_kill : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "simulated kill"; }
};

class crash_file_system final : public keyfile::file_system {
 public:
  using bytes = std::vector<std::uint8_t>;
  using image = std::map<std::string, bytes>;  // name -> bytes of a whole state
  using selector = std::function<bool(int pending_index)>;

  [[nodiscard]] std::unique_ptr<keyfile::file> open(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> create(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> open_or_create(const std::string& path) override;
  [[nodiscard]] bool remove(const std::string& path) override;
  [[nodiscard]] bool exists(const std::string& path) override;
  [[nodiscard]] std::uint64_t identity(const std::string& path) override;
  // May throw simulated_kill (see kill_after_syncs).
  [[nodiscard]] bool sync_directory(const std::string& path) override;
  [[nodiscard]] std::string boot_id() override;

  // The k-th write_at from now (k >= 1) dies; 0 disarms.
  void kill_after_writes(int k);
  // The k-th sync() or sync_directory() from now (k >= 1) dies; 0 disarms.
  void kill_after_syncs(int k);
  // write_at calls, and sync() plus sync_directory() calls, made so far
  // (a dying call counts; calls on dead or closed files do not).
  [[nodiscard]] int writes_seen() const { return writes_seen_; }
  [[nodiscard]] int syncs_seen() const { return syncs_seen_; }

  // Calls keep(i) once per pending change, numbered as above.
  void power_cut(const selector& keep);
  // Makes all live contents and names durable at once, like sync(2).
  void sync_all();
  [[nodiscard]] int pending_writes() const { return static_cast<int>(writes_.size()); }
  [[nodiscard]] int pending_names() const { return static_cast<int>(name_changes_.size()); }
  [[nodiscard]] int pending_count() const { return pending_writes() + pending_names(); }

  // The live state, and the state a power cut keeping nothing would leave.
  [[nodiscard]] image snapshot() const;
  [[nodiscard]] image durable_snapshot() const;
  // Live bytes of the file the name leads to; empty when there is none.
  [[nodiscard]] bytes contents(const std::string& path) const;
  // Writes that would make a file larger than this fail like a full disk.
  void set_size_limit(std::size_t bytes) { size_limit_ = bytes; }

  struct inode;

 private:
  using name_table = std::map<std::string, std::shared_ptr<inode>>;
  struct pending_write {
    std::shared_ptr<inode> target;
    std::uint64_t offset = 0;
    bytes data;
    bool empties = false;  // a create that emptied the file
  };
  struct name_change {
    std::string name;
    std::shared_ptr<inode> target;  // nullptr: the name was removed
  };

  std::unique_ptr<keyfile::file> hand_out(std::shared_ptr<inode> node);
  std::unique_ptr<keyfile::file> create_new(const std::string& path);
  // Counts a write or sync; ends the process when it is the one to die.
  void count_write();
  void count_sync();
  void end_process();
  void sync_file(inode& node);

  name_table live_names_;
  name_table durable_names_;
  std::vector<pending_write> writes_;
  std::vector<name_change> name_changes_;
  std::uint64_t next_identity_ = 1;
  int epoch_ = 0;  // files handed out in an earlier epoch are dead
  int boots_ = 1;
  int writes_seen_ = 0;
  int syncs_seen_ = 0;
  int kill_at_write_ = 0;  // writes_seen_ value that dies, 0 none
  int kill_at_sync_ = 0;
  std::size_t size_limit_ = std::size_t{64} << 20;
  friend class crash_file;
};

}  // namespace keyfile_test
