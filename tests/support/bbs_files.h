// BBS files for tests of the door's keyed files: a user record laid out as
// the BBS writes it, a USERS.DAT/USERS.IDX pair made through the keyed-file
// manager, and the KOVDOS.DAT record that names one user.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_files.h"
#include "keyfile/isam.h"
#include "keyfile/posix_file_system.h"
#include "tests/support/door_harness.h"

namespace dialvet::testing {

// A user record: the two name fields, the numbers and the level in their
// places, and every other byte a pattern that no code of the door writes.
struct bbs_user {
  std::string first = "JOHN";       // offset 0, 16 bytes
  std::string second = "PUBLIC";    // offset 16, 16 bytes
  std::string home = "(714)555-1212";
  std::string business = "(714)555-3434";
  std::int16_t level = 10;

  user_record record() const {
    user_record r{};
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(0x41 + (i * 7) % 53);
    auto put = [&](std::size_t at, std::size_t width, std::string_view text) {
      for (std::size_t i = 0; i < width; ++i) r[at + i] = i < text.size() ? text[i] : 0;
    };
    put(0, 16, first);
    put(16, 16, second);
    // Numbers as text with a zero byte; the rest of each field keeps the pattern.
    for (std::size_t i = 0; i <= home.size(); ++i) r[91 + i] = i < home.size() ? home[i] : 0;
    for (std::size_t i = 0; i <= business.size(); ++i)
      r[105 + i] = i < business.size() ? business[i] : 0;
    r[128] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(level) & 0xFF);
    r[129] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(level) >> 8);
    return r;
  }

  // KOVDOS.DAT naming this user: bytes 48-79 the "user_index" key (second
  // name field, then first), the rest a pattern.
  std::string kovdos() const {
    const user_record r = record();
    std::string k(141, '\x5A');
    for (std::size_t i = 0; i < 16; ++i) k[48 + i] = static_cast<char>(r[16 + i]);
    for (std::size_t i = 0; i < 16; ++i) k[64 + i] = static_cast<char>(r[i]);
    return k;
  }
};

// Creates <dir>/USERS.DAT and USERS.IDX holding `users`, through the manager.
inline void make_user_file(const std::string& dir, const std::vector<bbs_user>& users) {
  keyfile::posix_file_system fs;
  keyfile::isam_context c(fs);
  keyfile::file_def def = user_file_definition();
  def.base_name = dir + "/USERS";
  if (keyfile::isam_init(c, 6, 7, 4) != 0 || keyfile::isam_create(c, def) != 0)
    throw std::runtime_error("cannot create the user file");
  std::vector<user_record> records;
  records.reserve(users.size());  // buffers stay where they are while current
  for (const auto& u : users) {
    records.push_back(u.record());
    if (keyfile::isam_add(c, def.assigned_number, records.back()) != 0)
      throw std::runtime_error("cannot add a user");
  }
  if (keyfile::isam_close_all(c) != 0) throw std::runtime_error("cannot close the user file");
}

// Reads every record of a fixed-length data file in position order.
template <std::size_t N>
std::vector<std::array<std::uint8_t, N>> read_all_records(const std::string& base,
                                                          keyfile::file_def def) {
  keyfile::posix_file_system fs;
  keyfile::isam_context c(fs);
  def.base_name = base;
  std::vector<std::array<std::uint8_t, N>> out;
  if (keyfile::isam_init(c, 6, 7, 4) != 0 || keyfile::isam_open(c, def) != 0) return out;
  std::array<std::uint8_t, N> buf{};
  for (int r = keyfile::isam_first(c, def.assigned_number, buf); r == 0;
       r = keyfile::isam_next(c, def.assigned_number, buf)) {
    out.push_back(buf);
  }
  (void)keyfile::isam_close_all(c);
  return out;
}

}  // namespace dialvet::testing
