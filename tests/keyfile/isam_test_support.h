// Helpers shared by the ISAM, record-key, variable-length and kfutil tests:
// a temporary directory and record builders for the door's two files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "keyfile/builtin_defs.h"
#include "keyfile/posix_file_system.h"

namespace keyfile::testing {

class temp_dir {
 public:
  temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kf2-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
  }
  ~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A user record: first name at 0, second name at 16, level at 128 (LE).
inline std::vector<std::uint8_t> user_record(const std::string& first, const std::string& last,
                                             std::int16_t level) {
  std::vector<std::uint8_t> r(users_record_length, 0);
  std::memset(r.data(), ' ', 32);
  std::memcpy(r.data(), first.data(), std::min<std::size_t>(first.size(), 16));
  std::memcpy(r.data() + 16, last.data(), std::min<std::size_t>(last.size(), 16));
  r[128] = static_cast<std::uint8_t>(level & 0xFF);
  r[129] = static_cast<std::uint8_t>((level >> 8) & 0xFF);
  return r;
}

// The "user_index" key of such a record: second name then first name.
inline std::vector<std::uint8_t> user_key(const std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> k(32, 0);
  if (record.size() >= 32) {
    std::memcpy(k.data(), record.data() + 16, 16);
    std::memcpy(k.data() + 16, record.data(), 16);
  }
  return k;
}

// A door record: name at 0 (32 bytes, zero-filled), number at 32 (14 bytes).
inline std::vector<std::uint8_t> door_record(const std::string& name, const std::string& phone,
                                             std::uint8_t verified) {
  std::vector<std::uint8_t> r(dialvet_record_length, 0);
  std::memcpy(r.data(), name.data(), std::min<std::size_t>(name.size(), 32));
  std::memcpy(r.data() + 32, phone.data(), std::min<std::size_t>(phone.size(), 13));
  r[46] = verified;
  return r;
}

}  // namespace keyfile::testing
