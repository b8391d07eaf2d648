// UUCP lock files in a temporary lock directory: a free line, a stale lock,
// a lock held by a live process, a lock held by an ancestor, a symbolic
// link in the lock's place; and the device link taking and giving back its
// lock on a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/serial_links.h"
#include "runtime/serial_lock.h"
#include "runtime/serial_port.h"
#include "tests/support/virtual_clock.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;

// HDB lock form: the process id right-aligned in ten characters, then a newline. 16 bytes holds
// that, the newline and the terminating NUL.
std::string hdb(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

class LockDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/dv-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    lock_path = dir + "/LCK..ttyS7";
  }
  void TearDown() override {
    // A child forked by live_stranger is killed and reaped here, since it would otherwise pause
    // for ever.
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
  void write_lock(const std::string& text) { std::ofstream(lock_path) << text; }
  std::string read_lock() const {
    std::ifstream in(lock_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // lstat rather than stat, so a symbolic link in the lock's place counts as present even when its
  // target does not exist.
  bool lock_exists() const {
    struct stat st {};
    return ::lstat(lock_path.c_str(), &st) == 0;
  }
  // A live process that is not an ancestor of this one.
  pid_t live_stranger() {
    // The child only pauses, so it stays alive for the whole test. Its id is kept in child so
    // TearDown can kill it.
    child = ::fork();
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    return child;
  }
  // The id of a process that has ended.
  static pid_t dead_process() {
    // The child exits at once and is reaped here, so the id returned belongs to a process that has
    // ended.
    const pid_t p = ::fork();
    if (p == 0) ::_exit(0);
    ::waitpid(p, nullptr, 0);
    return p;
  }

  std::string dir;
  std::string lock_path;
  pid_t child = -1;
};

TEST(LockNames, DeviceNameUnderDevWithSlashesAsUnderscores) {
  // The /dev/ prefix is dropped and any further slash becomes an underscore. A path outside /dev
  // keeps only its last component, so /nowhere/ttyUSB0 gives LCK..ttyUSB0.
  EXPECT_EQ(lock_file_name("/dev/ttyS0"), "LCK..ttyS0");
  EXPECT_EQ(lock_file_name("/dev/pts/3"), "LCK..pts_3");
  EXPECT_EQ(lock_file_name("/nowhere/ttyUSB0"), "LCK..ttyUSB0");
}

TEST(LockNames, PidIsReadFromHdbAndBinaryForms) {
  EXPECT_EQ(parse_lock_pid("      1234\n"), 1234);
  EXPECT_EQ(parse_lock_pid("1234"), 1234);
  const std::int32_t binary = 4321;
  // The binary form is the raw four bytes of an int32 in host byte order.
  EXPECT_EQ(parse_lock_pid(std::string(reinterpret_cast<const char*>(&binary), 4)), 4321);
  // Empty text, a bare newline, non-digits, zero and an id too large all read as -1.
  for (const char* bad : {"", "\n", "abcde\n", "         0\n", "99999999999999\n"}) {
    EXPECT_EQ(parse_lock_pid(bad), -1) << bad;
  }
}

// The lock is written in HDB form with mode 0644, no temporary file is left beside it, and release
// removes it.
TEST_F(LockDirTest, FreeLineIsLockedInHdbFormAndUnlockedAtRelease) {
  uucp_lock lock;
  std::string error;
  ASSERT_TRUE(lock.acquire(dir, "/dev/ttyS7", error)) << error;
  EXPECT_TRUE(lock.owned());
  EXPECT_EQ(read_lock(), hdb(::getpid()));
  struct stat st {};
  ASSERT_EQ(::stat(lock_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            1);
  lock.release();
  EXPECT_FALSE(lock_exists());
}

TEST_F(LockDirTest, StaleLockOfAnEndedProcessIsReplaced) {
  // A lock naming an ended process and one whose contents cannot be parsed are both treated as
  // stale and overwritten with this process's id.
  for (const std::string& stale : {hdb(dead_process()), std::string("garbage\n")}) {
    write_lock(stale);
    uucp_lock lock;
    std::string error;
    ASSERT_TRUE(lock.acquire(dir, "/dev/ttyS7", error)) << error;
    EXPECT_EQ(read_lock(), hdb(::getpid()));
  }
}

// A live process that is not an ancestor blocks the lock. The error names its id, and the lock
// file is not touched.
TEST_F(LockDirTest, LockOfALiveProcessIsRefusedNamingIt) {
  const pid_t other = live_stranger();
  write_lock(hdb(other));
  uucp_lock lock;
  std::string error;
  EXPECT_FALSE(lock.acquire(dir, "/dev/ttyS7", error));
  EXPECT_THAT(error, HasSubstr("in use by process " + std::to_string(other)));
  EXPECT_EQ(read_lock(), hdb(other));  // left alone
}

// A lock held by the parent is accepted without taking it over: owned() is false, so leaving the
// scope does not remove the file.
TEST_F(LockDirTest, LockOfAnAncestorIsAcceptedAndLeftToIt) {
  write_lock(hdb(::getppid()));
  {
    uucp_lock lock;
    std::string error;
    ASSERT_TRUE(lock.acquire(dir, "/dev/ttyS7", error)) << error;
    EXPECT_FALSE(lock.owned());
  }
  EXPECT_EQ(read_lock(), hdb(::getppid()));
}

TEST_F(LockDirTest, SymbolicLinkInTheLocksPlaceIsNeverWrittenThrough) {
  const std::string target = dir + "/victim";
  std::ofstream(target) << "precious\n";
  ASSERT_EQ(::symlink(target.c_str(), lock_path.c_str()), 0);
  uucp_lock lock;
  std::string error;
  // Acquisition fails rather than following the link, and the target keeps its contents.
  EXPECT_FALSE(lock.acquire(dir, "/dev/ttyS7", error));
  EXPECT_THAT(error, HasSubstr("symbolic link"));
  std::ifstream in(target);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "precious");
}

TEST_F(LockDirTest, LockDirectoryThatCannotBeWrittenIsAClearError) {
  uucp_lock lock;
  std::string error;
  EXPECT_FALSE(lock.acquire(dir + "/missing", "/dev/ttyS7", error));
  // A lock directory that does not exist makes acquire fail, with an error that names the
  // directory.
  EXPECT_THAT(error, HasSubstr(dir + "/missing"));
}

TEST_F(LockDirTest, DeviceLinkTakesTheLockAtOpenAndGivesItBackAtClose) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  // The lock name comes from the pseudo-terminal's path through the same lock_file_name rule, so
  // /dev/pts/N maps to LCK..pts_N.
  const std::string pty_lock = dir + "/" + lock_file_name(slave);
  testing::virtual_clock clock;
  serial_port port(clock);
  ASSERT_EQ(port.port_open(make_link(slave, dir), 1200), 0);
  {
    std::ifstream in(pty_lock);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), hdb(::getpid()));
  }
  // Closing the port removes the lock that port_open wrote.
  port.port_close();
  EXPECT_FALSE(std::filesystem::exists(pty_lock));

  // Held by a live stranger: the port is refused with the reason.
  std::ofstream(pty_lock) << hdb(live_stranger());
  // The refusal shows up as port_open returning 1, and open_failure holds the device path and the
  // holder's id.
  EXPECT_EQ(port.port_open(make_link(slave, dir), 1200), 1);
  EXPECT_THAT(port.open_failure(), HasSubstr(slave + ": in use by process " +
                                             std::to_string(child)));
  ::close(master);
}

TEST(SerialLinks, ConnectionTextsAndTheirOptions) {
  struct row {
    const char* text;
    bool ok;
    port_connection::kind type;
    bool no_carrier;
  };
  using kind = port_connection::kind;
  // A connection text is a device path, an rfc2217 URL or "stdin", each optionally followed by
  // ?nocarrier. Any other option, an empty path or a URL without a port is rejected with a
  // non-empty error.
  const row rows[] = {
      {"/dev/ttyS0", true, kind::device, false},
      {"/dev/ttyUSB0?nocarrier", true, kind::device, true},
      {"rfc2217://localhost:7000?nocarrier", true, kind::rfc2217, true},
      {"stdin", true, kind::standard_input, false},
      {"stdin?nocarrier", true, kind::standard_input, true},
      {"/dev/ttyS0?carrier", false, kind::device, false},
      {"?nocarrier", false, kind::device, false},
      {"rfc2217://nohost", false, kind::device, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string error;
    const auto conn = parse_connection(r.text, error);
    ASSERT_EQ(conn.has_value(), r.ok);
    if (!r.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(conn->type, r.type);
    EXPECT_EQ(conn->no_carrier, r.no_carrier);
  }
}

TEST(SerialLinks, UnusableEnvironmentTextGivesALinkThatSaysWhy) {
  ::setenv("DIALVET_COM2", "/dev/ttyS1?bogus", 1);
  // The factory still returns a link for unusable text. The failure only appears when start is
  // called, and it quotes the variable and its value.
  auto link = make_link_factory_from_env()(1);
  ::unsetenv("DIALVET_COM2");
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->start([](const std::uint8_t*, std::size_t) {}));
  EXPECT_THAT(link->failure(), HasSubstr("DIALVET_COM2=/dev/ttyS1?bogus: unknown option"));
}

TEST(SerialLinks, NoCarrierLineShowsCarrierOnAPseudoTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  testing::virtual_clock clock;
  serial_port port(clock);
  // With ?nocarrier the port does not report carrier from the line, and carrier_present always
  // answers 1.
  ASSERT_EQ(port.port_open(make_link(std::string(::ptsname(master)) + "?nocarrier"), 1200), 0);
  EXPECT_FALSE(port.reports_carrier());
  EXPECT_EQ(port.carrier_present(), 1);
  port.port_close();
  ::close(master);
}

}  // namespace
}  // namespace dialvet
