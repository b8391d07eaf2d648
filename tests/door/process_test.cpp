// The dialvet program run as a process, as a BBS runs it: without a
// terminal (headless), its standard output captured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using testing::door_harness;

struct result {
  int status;
  std::string out;
};

result run_dialvet(const std::string& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir + "' && '" DIALVET_PATH "' " + args + " </dev/null 2>&1";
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

}  // namespace
}  // namespace dialvet
