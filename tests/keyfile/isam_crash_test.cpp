// Crash safety: a child process runs a stream of adds, rewrites and deletes
// on the user file and is killed (SIGKILL) at a random moment, many times.
// After each kill the checker runs (it must report, never crash) and every
// operation the child had reported as completed must be in the files.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <random>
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

// The child: opens (or creates) the pair and works until it is killed.
// Logs "B op name level" before and "E" after each operation that succeeded.
[[noreturn]] void child_work(const std::string& base, const std::string& log, unsigned seed) {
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
    names.push_back(last_name(buf));
  }
  std::mt19937 rng(seed);
  for (int j = 0;; ++j) {
    const int pick = static_cast<int>(rng() % 10);
    if (names.empty() || pick < 5) {
      std::string name = "N" + std::to_string(seed) + "x" + std::to_string(j);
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

TEST(IsamCrash, CompletedOperationsSurviveSigkillAndCheckOnlyReports) {
  testing::temp_dir dir;
  const std::string base = dir / "USERS";
  const std::string log = dir / "ops.log";
  // Model: name -> level (present), -1 absent; names whose last operation
  // was cut off are unknown until a later operation completes on them.
  std::map<std::string, int> model;
  std::set<std::string> unknown;
  std::size_t log_read = 0;
  int kills = 0, ops = 0, runs_with_findings = 0, total_findings = 0;
  std::mt19937 rng(2024);
  const int rounds = 80;
  {
    posix_file_system fs;
    isam_context c(fs);
    file_def users = users_definition();
    users.base_name = base;
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    ASSERT_EQ(isam_create(c, users), 0);
    ASSERT_EQ(isam_close_all(c), 0);
  }
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) child_work(base, log, static_cast<unsigned>(round + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 80));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself, status " << status;
    ++kills;

    // Apply what the child reported.
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(log_read));
    std::string line, op, name;
    int level = 0;
    bool open_op = false;
    std::string open_name;
    while (std::getline(in, line)) {
      if (line.rfind("B ", 0) == 0) {
        std::istringstream ls(line.substr(2));
        ls >> op >> name >> level;
        open_op = true;
        open_name = name;
      } else if (line == "E" && open_op) {
        model[name] = op == "D" ? -1 : level;
        unknown.erase(name);
        open_op = false;
        ++ops;
      }
    }
    if (open_op) unknown.insert(open_name);  // cut off by the kill
    in.clear();
    std::ifstream size_probe(log, std::ios::ate);
    log_read = static_cast<std::size_t>(size_probe.tellg());

    // The checker reports whatever a kill left, without crashing.
    file_def users = users_definition();
    users.base_name = base;
    kfutil::check_report rep = kfutil::check_pair(users);
    if (!rep.findings.empty()) ++runs_with_findings;
    total_findings += static_cast<int>(rep.findings.size());
    for (const auto& f : rep.findings) std::cout << "  kill " << kills << ": " << f << "\n";

    // Every completed operation is in the files.
    posix_file_system fs;
    isam_context c(fs);
    ASSERT_EQ(isam_init(c, 6, 7, 4), 0);
    users.data_mode |= MODE_READ_ONLY;
    users.index_mode |= MODE_READ_ONLY;
    ASSERT_EQ(isam_open(c, users), 0) << "after kill " << kills;
    bytes buf(users_record_length);
    for (const auto& [n, lv] : model) {
      if (unknown.count(n) != 0) continue;
      int r = isam_find(c, users.assigned_number + 1, user_key(user_record("F", n, 0)), buf);
      if (lv < 0) {
        EXPECT_EQ(r, err::no_record) << n << " was deleted, kill " << kills;
      } else {
        ASSERT_EQ(r, 0) << n << " was stored, kill " << kills;
        EXPECT_EQ(level_of(buf), lv) << n << ", kill " << kills;
      }
    }
    (void)isam_close_all(c);
  }
  std::cout << "crash figures: kills " << kills << ", completed operations " << ops
            << ", kills after which check had findings " << runs_with_findings
            << ", findings " << total_findings << ", names in flight " << unknown.size() << "\n";
  EXPECT_EQ(kills, rounds);
  EXPECT_GT(ops, rounds);
}

}  // namespace
}  // namespace keyfile
