// make_demo_board (installed as dialvet-demo-board): fills a demo BBS main
// directory with what the door needs besides its configuration: the BBS
// user file USERS.DAT/USERS.IDX, made through the keyed-file manager, the
// caller-state record KOVDOS.DAT naming the demo caller, and, unless one is
// there, a DOOR.SYS for that caller's call.
//
//   make_demo_board [--port COMn:] DIR
//
// The user file holds three users; the demo caller (JOHN / Q PUBLIC, level
// 10, numbers (714)555-1212 and (714)555-3434, password SECRET) is the one
// KOVDOS.DAT names. DOOR.SYS names DIR as the BBS main directory and the
// port given (default COM0:, a local call). An existing USERS.DAT is never
// overwritten. Exit code 0 done, 1 failure, 2 wrong arguments.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "keyfile/builtin_defs.h"
#include "keyfile/error_codes.h"
#include "keyfile/isam.h"
#include "keyfile/posix_file_system.h"
#include "dv_version.h"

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
  std::cerr << "dialvet-demo-board: " << what << " (error " << code << ": "
            << keyfile::code_meaning(code, true) << ")\n";
  return 1;
}

constexpr std::string_view kName = "dialvet-demo-board";
constexpr std::string_view kUsage =
    "Usage: dialvet-demo-board [--port COMn:] DIR\n"
    "       dialvet-demo-board --help | --version\n"
    "Makes a demo BBS main directory for rehearsing the dialvet door: the user\n"
    "file USERS.DAT/USERS.IDX with three users, KOVDOS.DAT naming the new caller\n"
    "JOHN Q PUBLIC (level 10, password SECRET) and, unless DIR has one, a\n"
    "DOOR.SYS for his call on the port given (default COM0:, a local call).\n"
    "An existing USERS.DAT is left alone (exit 1).\n";

// DOOR.SYS for the demo caller, 52 DOS text lines; `dir` is both the BBS
// main directory (line 33) and the directory of the BBS's default files.
std::string demo_door_sys(std::string_view port, const std::string& dir) {
  const std::vector<std::string> lines = {
      std::string(port), "2400", "8", "1", "N", "Y", "Y", "Y", "Y", "JOHN Q PUBLIC",
      "ANAHEIM, CA", "(714)555-1212", "(714)555-3434", "SECRET", "10", "1", "12/12/26",
      "3600", "60", "GR", "23", "N", "1", "0", "12/31/27", "1", "X", "0", "0", "0", "9999",
      "01/01/60", dir, dir, "DEMO SYSOP", "", "", "", "", "Y", "7", "0", "", "", "", "0",
      "0", "0", "0", "", "0", "0"};
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

bool write_door_sys(std::string_view port, const std::string& dir) {
  std::string path = dir + "/DOOR.SYS";
  if (std::ifstream(path)) return true;  // the sysop's own is kept
  std::ofstream out(path, std::ios::binary);
  out << demo_door_sys(port, dir);
  out.close();
  return static_cast<bool>(out);
}

int usage_error(std::string_view problem) {
  std::cerr << kName << ": " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::string_view port = "COM0:";
  std::string dir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (args[i] == "--version") {
      std::cout << kName << " " << dialvet::project_version << "\n";
      return 0;
    }
    if (args[i] == "--port") {
      if (i + 1 == args.size()) return usage_error("--port needs a value such as COM1:");
      port = args[++i];
      if (port.size() != 5 || port.substr(0, 3) != "COM" || port[3] < '0' || port[3] > '2' ||
          port[4] != ':') {
        return usage_error("--port takes COM0:, COM1: or COM2:");
      }
    } else if (!args[i].empty() && args[i].front() == '-') {
      return usage_error("unknown option '" + std::string(args[i]) + "'");
    } else if (dir.empty()) {
      dir = args[i];
    } else {
      return usage_error("more than one directory named");
    }
  }
  if (dir.empty()) return usage_error("no directory named");
  if (std::ifstream(dir + "/USERS.DAT")) {
    std::cerr << "dialvet-demo-board: " << dir << "/USERS.DAT exists; left as it is\n";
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
    std::cerr << "dialvet-demo-board: cannot write " << dir << "/KOVDOS.DAT\n";
    return 1;
  }
  std::error_code ec;
  const std::string whole_dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (!write_door_sys(port, ec ? dir : whole_dir)) {
    std::cerr << "dialvet-demo-board: cannot write " << dir << "/DOOR.SYS\n";
    return 1;
  }
  std::cout << "Demo board in " << dir << ": USERS.DAT/USERS.IDX with " << kUsers.size()
            << " users, KOVDOS.DAT for JOHN Q PUBLIC (level " << kCaller.level
            << "), DOOR.SYS.\n";
  return 0;
}
