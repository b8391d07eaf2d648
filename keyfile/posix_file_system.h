// posix_file_system: the file_system of the keyed-file manager on Linux.
// Files are created with mode 0666 less the umask, as programs do.
//
// open(2)/pread(2)/pwrite(2)/fdatasync(2)/close(2), all retried on EINTR.
// Opening an existing file falls back to a unique case-insensitive match of
// the last path component in its directory (DOS names are case-insensitive);
// creating uses the name as given. Locks are open-file-description locks
// (F_OFD_SETLK) on one byte of the file, so that they exclude other
// processes and other descriptors of this process alike, survive the close
// of other descriptors of the same file, and work on NFSv4; the bounded wait
// polls with short sleeps.
#pragma once

#include <optional>
#include <string>

#include "keyfile/file_system.h"

namespace keyfile {

class posix_file_system final : public file_system {
 public:
  [[nodiscard]] std::unique_ptr<file> open(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<file> open_read_only(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<file> create(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<file> open_or_create(const std::string& path) override;
  [[nodiscard]] bool remove(const std::string& path) override;
  [[nodiscard]] bool rename(const std::string& from, const std::string& to) override;
  [[nodiscard]] bool exists(const std::string& path) override;
  [[nodiscard]] std::uint64_t identity(const std::string& path) override;
  [[nodiscard]] bool sync_directory(const std::string& path) override;
  [[nodiscard]] std::string boot_id() override;
};

// The path of an existing file named `path`: the exact name when it exists,
// else the unique case-insensitive match of its last component in the same
// directory; nothing when there is none or more than one.
[[nodiscard]] std::optional<std::string> resolve_existing_name(const std::string& path);

}  // namespace keyfile
