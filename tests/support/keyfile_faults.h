// keyfile_faults: test doubles for the keyed-file manager's file_system.
//
//   memory_file_system  files held in memory (name lookup like the POSIX one:
//                       exact name first, else a unique case-insensitive
//                       match). Locks behave like open-file-description locks
//                       between the `file` objects of one file (see
//                       file_model.h), so that several managers in one test
//                       exclude each other. Each file has an identity that a
//                       removed and re-created name does not reuse; `create`
//                       of an existing name truncates that file in place.
//   faulty_file_system  wraps any file_system and fails chosen calls: the k-th
//                       open/create/read_at/write_at/close/sync/remove/lock/
//                       sync_directory counted from arming, once or from then
//                       on; a failing read or write can be made short (half
//                       the bytes) instead of -1. open_or_create counts as an
//                       open when a file matches the name, else as a create.
//
// For a file system that can lose unsynced data, see crash_file_system.h.
//
// A `file` that was closed fails every later call. Files handed out may
// outlive their file system object only while no call is made on them
// (destroying them is allowed).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keyfile/file_system.h"

namespace keyfile_test {

class memory_file_system final : public keyfile::file_system {
 public:
  using bytes = std::vector<std::uint8_t>;

  [[nodiscard]] std::unique_ptr<keyfile::file> open(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> create(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> open_or_create(const std::string& path) override;
  [[nodiscard]] bool remove(const std::string& path) override;
  [[nodiscard]] bool exists(const std::string& path) override;
  [[nodiscard]] std::uint64_t identity(const std::string& path) override;
  // Counts the call; nothing to make durable in memory.
  [[nodiscard]] bool sync_directory(const std::string& path) override;
  [[nodiscard]] std::string boot_id() override { return boot_id_; }

  // Direct access for tests: the bytes of a file (created empty if absent).
  bytes& contents(const std::string& path);
  [[nodiscard]] std::size_t file_count() const { return files_.size(); }
  // sync() calls of files, and sync_directory() calls.
  [[nodiscard]] int sync_count() const { return syncs_; }
  [[nodiscard]] int directory_sync_count() const { return directory_syncs_; }
  // Writes that would make a file larger than this fail like a full disk.
  void set_size_limit(std::size_t bytes) { size_limit_ = bytes; }
  void set_boot_id(std::string id) { boot_id_ = std::move(id); }

  struct node;  // one file: its bytes, identity and lock table

 private:
  std::shared_ptr<node> make_node();
  std::map<std::string, std::shared_ptr<node>> files_;
  std::uint64_t next_identity_ = 1;
  int syncs_ = 0;
  int directory_syncs_ = 0;
  std::size_t size_limit_ = std::size_t{64} << 20;
  std::string boot_id_ = "memory-boot";
  friend class memory_file;
};

enum class fault_op : std::uint8_t {
  open,
  create,
  read,
  write,
  close,
  sync,
  remove,
  lock,
  sync_directory
};
inline constexpr int fault_op_count = 9;

class faulty_file_system final : public keyfile::file_system {
 public:
  // Requires: `inner` outlives this object and the files it hands out.
  explicit faulty_file_system(keyfile::file_system& inner);

  // Fails the k-th call of `op` from now (k >= 1); with `sticky`, that call
  // and every later one. A failing lock returns lock_result::failed.
  void fail_at(fault_op op, int k, bool sticky = false);
  // Failing reads and writes move half the bytes instead of failing outright.
  void set_short_transfers(bool on);
  // Disarms every fault; counts go on.
  void clear_faults();
  // Calls of `op` since construction (or reset_counts).
  [[nodiscard]] int calls(fault_op op) const;
  void reset_counts();
  // Total faults injected so far.
  [[nodiscard]] int faults_injected() const;

  [[nodiscard]] std::unique_ptr<keyfile::file> open(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> create(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> open_or_create(const std::string& path) override;
  [[nodiscard]] bool remove(const std::string& path) override;
  [[nodiscard]] bool exists(const std::string& path) override { return inner_.exists(path); }
  [[nodiscard]] std::uint64_t identity(const std::string& path) override {
    return inner_.identity(path);
  }
  [[nodiscard]] bool sync_directory(const std::string& path) override;
  [[nodiscard]] std::string boot_id() override { return inner_.boot_id(); }

  struct state {
    std::array<int, fault_op_count> calls{};
    std::array<int, fault_op_count> fail_on{};  // call number that fails, 0 none
    std::array<bool, fault_op_count> sticky{};
    bool short_transfers = false;
    int injected = 0;
    // Counts the call and tells whether it must fail.
    bool hit(fault_op op);
  };

 private:
  std::unique_ptr<keyfile::file> wrap(std::unique_ptr<keyfile::file> f);
  keyfile::file_system& inner_;
  std::shared_ptr<state> state_;
};

}  // namespace keyfile_test
