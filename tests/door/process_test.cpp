// The dialvet program run as a process, as a BBS runs it: without a
// terminal (headless), its standard output captured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "runtime/serial_lock.h"

#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using testing::door_harness;

struct result {
  int status;
  std::string out;
};

result run_dialvet(const std::string& dir, const std::string& args, const std::string& env = {}) {
  const std::string cmd =
      "cd '" + dir + "' && " + env + " '" DIALVET_PATH "' " + args + " </dev/null 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(DialvetProcess, MissingConfigurationFile) {
  door_harness h;
  const result r = run_dialvet(h.bbs.path(), "MISSING.CNF");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n\nCould Not Read MISSING.CNF\n");
}

TEST(DialvetProcess, MissingDropFile) {
  door_harness h;
  h.bbs.write("DIALVET.CNF", h.config.text());
  const result r = run_dialvet(h.bbs.path(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n\nCould Not Read DOOR.SYS\n");
}

TEST(DialvetProcess, RefusedCallerReturnsToTheBoardWithZero) {
  door_harness h;
  h.local_call();
  h.door_sys.set(15, "99");
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  const result r = run_dialvet(h.bbs.path(), "DIALVET.CNF");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(h.logged_codes(), std::vector<int>{700});
}

// The port's reasons reach the sysop even without a terminal: standard
// output carries the local screen's two lines.
TEST(DialvetProcess, StandardInputThatIsNoTerminalCannotBeThePort) {
  door_harness h;
  h.door_sys.set(1, "COM1:");
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  const result r = run_dialvet(h.bbs.path(), "DIALVET.CNF", "DIALVET_COM1=stdin");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Cannot Open Communications Port!"));
  EXPECT_THAT(r.out, HasSubstr("Cannot open COM1 (DIALVET_COM1=stdin): standard input: not a terminal device"));
}

TEST(DialvetProcess, DeviceLockedByAnotherProgramIsNotUsed) {
  door_harness h;
  h.door_sys.set(1, "COM1:");
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  // Another program (a live process that is not the door's ancestor) holds it.
  const pid_t other = ::fork();
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(other));
  std::ofstream(h.bbs.file(lock_file_name(device))) << text;
  const result r = run_dialvet(h.bbs.path(), "DIALVET.CNF",
                               "DIALVET_COM1='" + device + "' DIALVET_LOCK_DIR='" + h.bbs.path() + "'");
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(master);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr(device + ": in use by process " + std::to_string(other)));
  EXPECT_EQ(h.bbs.read(lock_file_name(device)), text);  // left to its owner
}

}  // namespace
}  // namespace dialvet
