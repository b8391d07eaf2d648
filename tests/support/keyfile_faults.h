// keyfile_faults: test doubles for the keyed-file manager's file_system.
//
//   memory_file_system  files held in memory (name lookup like the POSIX one:
//                       exact name first, else a unique case-insensitive match).
//   faulty_file_system  wraps any file_system and fails chosen calls: the k-th
//                       open/create/read/write/seek/close/sync/remove counted
//                       from arming, once or from then on; a failing read or
//                       write can be made short (half the bytes) instead of -1.
//
// Both hand out `file` objects that may outlive the file system object only
// while no call is made on them.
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
  [[nodiscard]] bool remove(const std::string& path) override;

  // Direct access for tests: the bytes of a file (created empty if absent).
  bytes& contents(const std::string& path);
  [[nodiscard]] bool exists(const std::string& path) const;
  [[nodiscard]] std::size_t file_count() const { return files_.size(); }
  [[nodiscard]] int sync_count() const { return syncs_; }
  // Writes that would make a file larger than this fail like a full disk.
  void set_size_limit(std::size_t bytes) { size_limit_ = bytes; }

 private:
  [[nodiscard]] const std::string* lookup(const std::string& path) const;
  std::map<std::string, std::shared_ptr<bytes>> files_;
  int syncs_ = 0;
  std::size_t size_limit_ = std::size_t{64} << 20;
  friend class memory_file;
};

enum class fault_op : std::uint8_t { open, create, read, write, seek, close, sync, remove };
inline constexpr int fault_op_count = 8;

class faulty_file_system final : public keyfile::file_system {
 public:
  // Requires: `inner` outlives this object and the files it hands out.
  explicit faulty_file_system(keyfile::file_system& inner);

  // Fails the k-th call of `op` from now (k >= 1); with `sticky`, that call
  // and every later one.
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
  [[nodiscard]] bool remove(const std::string& path) override;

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
  keyfile::file_system& inner_;
  std::shared_ptr<state> state_;
};

}  // namespace keyfile_test
