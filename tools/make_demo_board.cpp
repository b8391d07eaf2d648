// make_demo_board: fills a demo BBS main directory with what the door needs
// besides its configuration and the drop file: the BBS user file
// USERS.DAT/USERS.IDX, made through the keyed-file manager, and the
// caller-state record KOVDOS.DAT naming the demo caller.
//
//   make_demo_board DIR
//
// The user file holds three users; the demo caller (JOHN / Q PUBLIC, level
// 10, numbers (714)555-1212 and (714)555-3434) is the one KOVDOS.DAT names.
// An existing USERS.DAT is never overwritten. Exit code 0 done, 1 failure.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "keyfile/builtin_defs.h"
#include "keyfile/error_codes.h"
#include "keyfile/isam.h"
#include "keyfile/posix_file_system.h"

namespace {

constexpr std::size_t kRecordLength = 652;
constexpr std::size_t kKovdosLength = 141;
constexpr std::size_t kKovdosKey = 48;

struct demo_user {
  std::string_view first;   // offset 0, 16 bytes
  std::string_view second;  // offset 16, 16 bytes
  std::string_view home;    // offset 91, 13 characters and a zero byte
  std::string_view business;  // offset 105, same form
  std::int16_t level;       // offset 128, low byte first
};

constexpr demo_user kCaller{"JOHN", "Q PUBLIC", "(714)555-1212", "(714)555-3434", 10};
constexpr std::array<demo_user, 3> kUsers{
    demo_user{"DEMO", "SYSOP", "(714)555-0100", "(714)555-0101", 100}, kCaller,
    demo_user{"MARY", "MAJOR", "(213)555-0142", "", 20}};

void put(std::vector<std::uint8_t>& r, std::size_t at, std::size_t width, std::string_view s) {
  for (std::size_t i = 0; i < width; ++i) r[at + i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
}

std::vector<std::uint8_t> user_record(const demo_user& u) {
  std::vector<std::uint8_t> r(kRecordLength, 0);
  put(r, 0, 16, u.first);
  put(r, 16, 16, u.second);
  put(r, 91, 14, u.home);
  put(r, 105, 14, u.business);
  const auto level = static_cast<std::uint16_t>(u.level);
  r[128] = static_cast<std::uint8_t>(level & 0xFF);
  r[129] = static_cast<std::uint8_t>(level >> 8);
  return r;
}

int fail(std::string_view what, int code) {
  std::cerr << "make_demo_board: " << what << " (error " << code << ": "
            << keyfile::code_meaning(code, true) << ")\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_demo_board DIR\n";
    return 1;
  }
  const std::string dir = argv[1];
  if (std::ifstream(dir + "/USERS.DAT")) {
    std::cerr << "make_demo_board: " << dir << "/USERS.DAT exists; left as it is\n";
    return 1;
  }
  keyfile::posix_file_system fs;
  keyfile::isam_context c(fs);
  keyfile::file_def def = keyfile::users_definition();
  def.base_name = dir + "/USERS";
  if (const int e = keyfile::isam_init(c, 6, 7, 4); e != 0) return fail("cannot start", e);
  if (const int e = keyfile::isam_create(c, def); e != 0) return fail("cannot create USERS", e);
  std::vector<std::vector<std::uint8_t>> records;
  records.reserve(kUsers.size());  // the current record's buffer must stay put
  for (const demo_user& u : kUsers) {
    records.push_back(user_record(u));
    if (const int e = keyfile::isam_add(c, def.assigned_number, records.back()); e != 0) {
      (void)keyfile::isam_close_all(c);
      return fail("cannot add a user", e);
    }
  }
  if (const int e = keyfile::isam_close_all(c); e != 0) return fail("cannot close USERS", e);

  // KOVDOS.DAT: bytes 48-79 hold the caller's "user_index" key (the second
  // name field, then the first); the door reads no other byte.
  std::array<std::uint8_t, kKovdosLength> kovdos{};
  const std::vector<std::uint8_t> caller = user_record(kCaller);
  for (std::size_t i = 0; i < 16; ++i) kovdos[kKovdosKey + i] = caller[16 + i];
  for (std::size_t i = 0; i < 16; ++i) kovdos[kKovdosKey + 16 + i] = caller[i];
  std::ofstream out(dir + "/KOVDOS.DAT", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(kovdos.data()), static_cast<std::streamsize>(kovdos.size()));
  out.close();
  if (!out) {
    std::cerr << "make_demo_board: cannot write " << dir << "/KOVDOS.DAT\n";
    return 1;
  }
  std::cout << "Demo board in " << dir << ": USERS.DAT/USERS.IDX with " << kUsers.size()
            << " users, KOVDOS.DAT for JOHN Q PUBLIC (level " << kCaller.level << ").\n";
  return 0;
}
