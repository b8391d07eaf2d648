// watched_file_system: a keyed-file file_system for door tests that lets a
// test see, and act on, what the door does to its keyed files.
//
// It wraps any file_system (usually keyfile::posix_file_system) and calls
// the test's hooks before the call is passed on:
//   on_open   before every open, create and open_or_create, with the path;
//   on_write  before every write_at of a file it handed out, with the
//             file's path, the offset and the bytes, and the number of the
//             write (1, 2, ... counted over all files from construction);
//   fails     then, for the same write: true makes it fail (-1, nothing
//             written), as a full or broken disk would.
// A hook may record, create files through another context (another node),
// wait at a barrier, or end the process (raise(SIGKILL)) so that the write
// never happens. Without hooks it only counts.
//
//   watched_file_system fs(posix);
//   fs.on_write = [&](const write_call& w) { if (w.number == k) raise(SIGKILL); };
//   h.run({}, true, &fs);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "keyfile/file_system.h"

namespace dialvet::testing {

struct write_call {
  const std::string& path;
  std::uint64_t offset;
  std::span<const std::uint8_t> bytes;
  long number;  // 1 for the first write_at through this file system
};

class watched_file_system final : public keyfile::file_system {
 public:
  // Requires: `inner` outlives this object and the files it hands out.
  explicit watched_file_system(keyfile::file_system& inner) : inner_(inner) {}

  std::function<void(const std::string& path)> on_open;
  std::function<void(const write_call&)> on_write;
  std::function<bool(const write_call&)> fails;
  [[nodiscard]] long writes() const { return writes_; }

  [[nodiscard]] std::unique_ptr<keyfile::file> open(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> create(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<keyfile::file> open_or_create(const std::string& path) override;
  [[nodiscard]] bool remove(const std::string& path) override { return inner_.remove(path); }
  [[nodiscard]] bool exists(const std::string& path) override { return inner_.exists(path); }
  [[nodiscard]] std::uint64_t identity(const std::string& path) override {
    return inner_.identity(path);
  }
  [[nodiscard]] bool sync_directory(const std::string& path) override {
    return inner_.sync_directory(path);
  }
  [[nodiscard]] std::string boot_id() override { return inner_.boot_id(); }

 private:
  friend class watched_file;
  std::unique_ptr<keyfile::file> wrap(std::unique_ptr<keyfile::file> f, const std::string& path);
  // Runs the hooks; false when the write must fail.
  [[nodiscard]] bool before_write(const std::string& path, std::uint64_t offset,
                                  std::span<const std::uint8_t> bytes);

  keyfile::file_system& inner_;
  long writes_ = 0;
};

}  // namespace dialvet::testing
