// The door's pass over the BBS user file (a number another user registered)
// at 100,000 users: builds USERS.DAT / USERS.IDX once through the keyed-file
// manager, then times door_files::find_number_in_user_file for a number no
// user holds (the whole file is read), and for one held by the last user.
//
//   user_file_pass [USERS] [ROUNDS]        defaults 100000 and 20
//
// Prints the fastest, median and slowest pass in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/door_files.h"
#include "keyfile/isam.h"
#include "keyfile/posix_file_system.h"
#include "runtime/door_context.h"
#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"

namespace {

using dialvet::testing::bbs_user;

std::string number_of(int i) {
  char s[16];
  std::snprintf(s, sizeof s, "(%03d)%03d-%04d", 200 + i / 10'000'000 % 800, i / 10'000 % 1000,
                i % 10'000);
  return s;
}

bbs_user user_no(int i) {
  char first[17], second[17];
  std::snprintf(first, sizeof first, "FIRST%06d", i);
  std::snprintf(second, sizeof second, "LAST%06d", i);
  return bbs_user{first, second, number_of(2 * i), number_of(2 * i + 1), 10};
}

// Bulk load without a sync per record: durable when the pair is closed.
void make_users(const std::string& dir, int count) {
  keyfile::posix_file_system fs;
  keyfile::isam_context c(fs);
  c.flush_changes = false;
  keyfile::file_def def = dialvet::user_file_definition();
  def.base_name = dir + "/USERS";
  if (keyfile::isam_init(c, 6, 7, 4) != 0 || keyfile::isam_create(c, def) != 0) std::exit(2);
  dialvet::user_record r{};
  for (int i = 0; i < count; ++i) {
    r = user_no(i).record();
    if (keyfile::isam_add(c, def.assigned_number, r) != 0) std::exit(3);
  }
  if (keyfile::isam_close_all(c) != 0) std::exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  const int users = argc > 1 ? std::atoi(argv[1]) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  dialvet::testing::door_harness h;
  const auto t0 = std::chrono::steady_clock::now();
  make_users(h.bbs.path(), users);
  const double build_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  h.bbs.write("KOVDOS.DAT", user_no(0).kovdos());

  dialvet::door_context& ctx = h.make_context();
  ctx.call.main_directory.assign(h.bbs.path());
  ctx.config.default_dir.assign(h.bbs.path());
  dialvet::door_files files(ctx);
  if (files.open_door_files() != 0) return 5;

  auto time_pass = [&](const std::string& number, bool want) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
      bool found = false;
      const auto a = std::chrono::steady_clock::now();
      const int r = files.find_number_in_user_file(number, found);
      const auto b = std::chrono::steady_clock::now();
      if (r != 0 || found != want) {
        std::fprintf(stderr, "pass failed: %d found %d\n", r, found);
        std::exit(6);
      }
      ms.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s min %7.2f ms  median %7.2f ms  max %7.2f ms\n",
                want ? "last user's number:" : "number nobody holds:", ms.front(),
                ms[ms.size() / 2], ms.back());
  };
  std::printf("user file of %d users built in %.1f s\n", users, build_s);
  time_pass("(999)999-9999", false);
  time_pass(number_of(2 * (users - 1)), true);
  (void)files.close_all();
  return 0;
}
