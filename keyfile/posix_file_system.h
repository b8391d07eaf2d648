// posix_file_system: the file_system of the keyed-file manager on Linux.
//
// open(2)/read(2)/write(2)/lseek(2)/fdatasync(2)/close(2), all retried on
// EINTR. Opening an existing file falls back to a unique case-insensitive
// match of the last path component in its directory (DOS names are
// case-insensitive); creating uses the name as given.
#pragma once

#include <optional>
#include <string>

#include "keyfile/file_system.h"

namespace keyfile {

class posix_file_system final : public file_system {
 public:
  [[nodiscard]] std::unique_ptr<file> open(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<file> create(const std::string& path) override;
  [[nodiscard]] bool remove(const std::string& path) override;
};

// The path of an existing file named `path`: the exact name when it exists,
// else the unique case-insensitive match of its last component in the same
// directory; nothing when there is none or more than one.
[[nodiscard]] std::optional<std::string> resolve_existing_name(const std::string& path);

}  // namespace keyfile
