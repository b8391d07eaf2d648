// Several processes on one pair, killed at random: worker processes run
// streams of adds, rewrites and deletes on the user file at the same time,
// each on names of its own, and are killed (SIGKILL) one after another at
// random moments, round after round. After each round the pair is recovered
// by the next open, checks clean, and holds exactly the operations the
// workers reported as completed (an operation cut off by a kill is either
// there whole or not at all).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "keyfile/error_codes.h"
#include "keyfile/isam.h"
#include "tests/keyfile/isam_test_support.h"
#include "tools/kfutil_check.h"

namespace keyfile {
namespace {

using testing::user_key;
using testing::user_record;
using bytes = std::vector<std::uint8_t>;

void log_line(int fd, const std::string& s) {
  std::string line = s + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::int16_t level_of(const bytes& r) { return static_cast<std::int16_t>(r[128] | (r[129] << 8)); }
std::string last_name(const bytes& r) {
  std::string s(reinterpret_cast<const char*>(r.data() + 16), 16);
  return s.substr(0, s.find(' '));
}

// A worker: opens the pair and works until it is killed.
// Logs "B op name level" before and "E" after each operation that succeeded.
// Works only on names that begin with `prefix` (the worker's own).
[[noreturn]] void child_work(const std::string& base, const std::string& log,
                             const std::string& prefix, unsigned seed) {
  posix_file_system fs;
  isam_context c(fs);
  file_def users = users_definition();
  users.base_name = base;
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0 || isam_init(c, 6, 7, 4) != 0) _exit(3);
  if (isam_open(c, users) != 0) _exit(4);
  const file_no u = users.assigned_number;
  std::vector<std::string> names;
  bytes buf(users_record_length);
  for (int r = isam_first(c, u + 1, buf); r == 0; r = isam_next(c, u + 1, buf)) {
    if (last_name(buf).rfind(prefix, 0) == 0) names.push_back(last_name(buf));
  }
  std::mt19937 rng(seed);
  for (int j = 0;; ++j) {
    const int pick = static_cast<int>(rng() % 10);
    if (names.empty() || pick < 5) {
      std::string name = prefix + std::to_string(seed) + "x" + std::to_string(j);
      auto level = static_cast<std::int16_t>(rng() % 200);
      bytes rec = user_record("F", name, level);
      log_line(fd, "B A " + name + " " + std::to_string(level));
      if (isam_add(c, u, rec) == 0) {
        log_line(fd, "E");
        names.push_back(name);
      }
      continue;
    }
    const std::string name = names[rng() % names.size()];
    bytes key = user_key(user_record("F", name, 0));
    if (isam_find(c, u + 1, key, buf) != 0) continue;
    if (pick < 8) {
      bytes changed = buf;
      auto level = static_cast<std::int16_t>(rng() % 200);
      changed[128] = static_cast<std::uint8_t>(level & 0xFF);
      changed[129] = static_cast<std::uint8_t>((level >> 8) & 0xFF);
      log_line(fd, "B R " + name + " " + std::to_string(level));
      if (isam_rewrite(c, u, changed) == 0) log_line(fd, "E");
    } else {
      log_line(fd, "B D " + name + " 0");
      if (isam_delete(c, u) == 0) log_line(fd, "E");
    }
  }
}

// What the workers reported: name -> level (present) or -1 (deleted); names
// whose last operation was cut off by a kill are open until a later
// operation on them completes.
struct reported_state {
  std::map<std::string, int> model;
  std::map<std::string, std::pair<char, int>> cut_off;  // name -> (op, level)
  std::size_t read = 0;
  int completed = 0;

  void take(const std::string& log) {
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(read));
    std::string line, name;
    char op = 0;
    int level = 0;
    bool open_op = false;
    while (std::getline(in, line)) {
      if (line.rfind("B ", 0) == 0) {
        // An operation that reported a failure may still have been made.
        if (open_op) cut_off[name] = {op, level};
        std::istringstream ls(line.substr(2));
        ls >> op >> name >> level;
        open_op = true;
      } else if (line == "E" && open_op) {
        model[name] = op == 'D' ? -1 : level;
        cut_off.erase(name);
        open_op = false;
        ++completed;
      }
    }
    if (open_op) cut_off[name] = {op, level};
    std::ifstream size_probe(log, std::ios::ate);
    read = static_cast<std::size_t>(size_probe.tellg());
  }
};

TEST(IsamCrash, ConcurrentWorkersKilledAtRandomLeaveExactlyTheirCompletedOperations) {
  testing::temp_dir dir;
  const std::string base = dir / "USERS";
  constexpr int workers = 3;
  constexpr int rounds = 30;
  std::vector<std::string> logs;
  std::vector<reported_state> reported(workers);
  for (int w = 0; w < workers; ++w) logs.push_back(dir / ("ops" + std::to_string(w) + ".log"));
  {
    posix_file_system fs;
    isam_context c(fs);
    file_def users = users_definition();
    users.base_name = base;
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(isam_create(c, users), 0);
    ASSERT_EQ(isam_close_all(c), 0);
  }
  std::mt19937 rng(2024);
  int cut_offs = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<pid_t> pids;
    for (int w = 0; w < workers; ++w) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        child_work(base, logs[static_cast<std::size_t>(w)], "W" + std::to_string(w) + "s",
                   static_cast<unsigned>(round * workers + w + 1));
      }
      pids.push_back(pid);
    }
    // The others go on while one dies in the middle of whatever it does.
    for (pid_t pid : pids) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10 + rng() % 60));
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "worker ended by itself, status " << status;
    }
    for (int w = 0; w < workers; ++w) reported[static_cast<std::size_t>(w)].take(logs[static_cast<std::size_t>(w)]);

    // The next open recovers; the pair is then whole.
    posix_file_system fs;
    isam_context c(fs);
    file_def users = users_definition();
    users.base_name = base;
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(isam_open(c, users), 0) << "round " << round;
    kfutil::check_report rep = kfutil::check_pair(users);
    for (const auto& f : rep.findings) ADD_FAILURE() << "round " << round << ": " << f;
    bytes buf(users_record_length);
    std::size_t expected_live = 0;
    for (reported_state& r : reported) {
      for (const auto& [n, lv] : r.model) {
        if (lv >= 0 && r.cut_off.count(n) == 0) ++expected_live;
      }
      for (auto it = r.cut_off.begin(); it != r.cut_off.end();) {
        // An operation cut off is all there or not there at all; either
        // way the name's state is known again from the file.
        const std::string& n = it->first;
        int f = isam_find(c, users.assigned_number + 1, user_key(user_record("F", n, 0)), buf);
        const int before = r.model.count(n) != 0 ? r.model[n] : -1;
        const int after = it->second.first == 'D' ? -1 : it->second.second;
        const int now = f == 0 ? level_of(buf) : -1;
        EXPECT_TRUE(now == before || now == after)
            << n << " holds " << now << ", neither " << before << " nor " << after;
        r.model[n] = now;
        if (now >= 0) ++expected_live;
        ++cut_offs;
        it = r.cut_off.erase(it);
      }
      for (const auto& [n, lv] : r.model) {
        int f = isam_find(c, users.assigned_number + 1, user_key(user_record("F", n, 0)), buf);
        if (lv < 0) {
          EXPECT_EQ(f, err::no_record) << n << " was deleted, round " << round;
        } else {
          ASSERT_EQ(f, 0) << n << " was stored, round " << round;
          EXPECT_EQ(level_of(buf), lv) << n << ", round " << round;
        }
      }
    }
    EXPECT_EQ(rep.live_records, expected_live) << "round " << round;
    ASSERT_EQ(isam_close_all(c), 0);
  }
  int completed = 0;
  for (const reported_state& r : reported) completed += r.completed;
  std::cout << "crash figures: " << rounds * workers << " kills, " << completed
            << " completed operations, " << cut_offs << " cut off\n";
  EXPECT_GT(completed, 1000);
}

}  // namespace
}  // namespace keyfile
