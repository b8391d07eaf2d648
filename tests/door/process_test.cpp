// The dialvet program run as a process, as a BBS runs it: without a
// terminal (headless), its standard output captured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/serial_lock.h"

#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using testing::door_harness;

// `status` holds the exit code, or -1 when the process did not exit normally, for example when it
// was killed by a signal.
struct result {
  int status;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs dialvet in `dir` with `args` (shell words) and `env` (assignments put
// before the command).
result run_dialvet(const std::string& dir, const std::string& args, const std::string& env = "") {
  // `popen` captures only standard output, so standard error is sent to a file in `dir` and read
  // back once the process has ended.
  const std::string err_file = dir + "/stderr.txt";
  // `args` is not quoted, so the shell splits it into words. `env` assignments apply to the door
  // alone, and standard input from /dev/null leaves it without a terminal, as a headless BBS
  // would.
  const std::string cmd = "cd '" + dir + "' && " + env + " '" DIALVET_PATH "' " + args +
                          " </dev/null 2>'" + err_file + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // `pclose` waits for the shell and returns its wait status, which is decoded into `status`
  // below.
  const int st = ::pclose(p);
  std::ostringstream err;
  err << std::ifstream(err_file).rdbuf();
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out, err.str()};
}

TEST(DialvetProcess, MissingConfigurationFileIsNamedWithTheReasonOnStandardError) {
  door_harness h;
  const result r = run_dialvet(h.bbs.path(), "MISSING.CNF");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n\nCould Not Read MISSING.CNF\n");
  EXPECT_EQ(r.err, "dialvet: cannot read the configuration file " + h.bbs.file("MISSING.CNF") +
                       ": No such file or directory\n");
}

TEST(DialvetProcess, MissingDropFileIsNamedWithTheReasonOnStandardError) {
  door_harness h;
  h.bbs.write("DIALVET.CNF", h.config.text());
  const result r = run_dialvet(h.bbs.path(), "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n\nCould Not Read DOOR.SYS\n");
  EXPECT_EQ(r.err, "dialvet: cannot read the drop file " + h.bbs.file("DOOR.SYS") +
                       " (line 1 of the configuration file names its directory): "
                       "No such file or directory\n");
}

// The directory is "/" plus 60 characters, which makes 61, past the 49-character limit the message
// names.
TEST(DialvetProcess, TooLongBbsDirectoryInTheConfigurationIsNamed) {
  door_harness h;
  h.config.set(1, "/" + std::string(60, 'd'));
  h.bbs.write("DIALVET.CNF", h.config.text());
  const result r = run_dialvet(h.bbs.path(), "DIALVET.CNF");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dialvet: the BBS directory on line 1 of the configuration file " +
                       h.bbs.file("DIALVET.CNF") + " is longer than 49 characters\n");
}

// Each way the serial port can fail names the port, the connection tried
// and the reason; the local screen keeps its one fixed message.
struct port_case {
  // gtest prints a parameter with `PrintTo`, so a failing case shows its name rather than raw
  // bytes.
  friend void PrintTo(const port_case& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* com;  // line 1 of DOOR.SYS
  const char* env;
  const char* err;
};

class DialvetPortFailure : public ::testing::TestWithParam<port_case> {};

TEST_P(DialvetPortFailure, NamesThePortTheConnectionAndTheReason) {
  door_harness h;
  h.door_sys.set(1, GetParam().com);
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  const result r = run_dialvet(h.bbs.path(), "", GetParam().env);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("Cannot Open Communications Port!"));
  // Standard error must match the whole message exactly, with the "dialvet: " prefix and one
  // trailing new line.
  EXPECT_EQ(r.err, std::string("dialvet: ") + GetParam().err + "\n");
}

// Each environment override names the device the door tries: a path that does not exist,
// /dev/null, which is no terminal, and a network port that refuses connections. COM3: is turned
// down before any device is tried. The last argument names each instance after its `name` field.
INSTANTIATE_TEST_SUITE_P(
    Ports, DialvetPortFailure,
    ::testing::Values(
        port_case{"MissingDevice", "COM1:", "DIALVET_COM1=/nonexistent/ttyQ9",
                  "cannot open COM1: through /nonexistent/ttyQ9 (DIALVET_COM1): "
                  "No such file or directory"},
        port_case{"NotASerialDevice", "COM2:", "DIALVET_COM2=/dev/null",
                  "cannot open COM2: through /dev/null (DIALVET_COM2): "
                  "not a terminal device"},
        port_case{"ClosedNetworkPort", "COM1:", "DIALVET_COM1=rfc2217://127.0.0.1:1",
                  "cannot open COM1: through rfc2217://127.0.0.1:1 (DIALVET_COM1): "
                  "Connection refused"},
        port_case{"PortTheDoorDoesNotDrive", "COM3:", "",
                  "cannot open the serial port: line 1 of DOOR.SYS names COM3:, but the door "
                  "drives only COM1: and COM2: (COM0: is a local call)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every program answers --help and --version on standard output with 0, and
// a wrong argument on standard error with 2.
struct cli_case {
  friend void PrintTo(const cli_case& c, std::ostream* os) { *os << c.program << ' ' << c.args; }
  const char* program;
  const char* args;
  int status;
  // `out` and `err` are only prefixes; an empty prefix matches any text, and the full check below
  // handles that side.
  const char* out;  // expected start of standard output
  const char* err;  // expected start of standard error
};

class ProgramArguments : public ::testing::TestWithParam<cli_case> {};

// Each program is run directly from the current directory, with standard input from /dev/null and
// standard error to a file.
TEST_P(ProgramArguments, HelpAndVersionOnStandardOutputUsageErrorsOnStandardError) {
  door_harness h;
  const cli_case& c = GetParam();
  const std::string err_file = h.bbs.file("stderr.txt");
  const std::string cmd = std::string("'") + c.program + "' " + c.args + " </dev/null 2>'" +
                          err_file + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int st = ::pclose(p);
  std::ostringstream err;
  err << std::ifstream(err_file).rdbuf();
  EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.status);
  EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out) << out;
  EXPECT_EQ(err.str().substr(0, std::string(c.err).size()), c.err) << err.str();
  // On success nothing may go to standard error; on a usage error nothing may go to standard
  // output.
  if (c.status == 0) {
    EXPECT_EQ(err.str(), "");
  } else {
    EXPECT_EQ(out, "");
  }
}

// Adjacent string literals join, so DV_PROJECT_VERSION must expand to a string literal for this
// macro to build "name version\n".
#define DV_VERSION_LINE(name) name " " DV_PROJECT_VERSION "\n"

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramArguments,
    ::testing::Values(
        cli_case{DIALVET_PATH, "--help", 0, "Usage: dialvet [CONFIG-FILE]\n", ""},
        cli_case{DIALVET_PATH, "--version", 0, DV_VERSION_LINE("dialvet"), ""},
        cli_case{DIALVET_PATH, "--frobnicate", 2, "", "dialvet: unknown option '--frobnicate'\n"},
        cli_case{DIALVET_PATH, "ONE.CNF TWO.CNF", 2, "", "dialvet: more than one configuration"},
        cli_case{DVCONFIG_PATH, "--help", 0, "Usage: dvconfig\n", ""},
        cli_case{DVCONFIG_PATH, "--version", 0, DV_VERSION_LINE("dvconfig"), ""},
        cli_case{DVCONFIG_PATH, "NODE1.CNF", 2, "", "dvconfig: unexpected argument 'NODE1.CNF'\n"},
        cli_case{KFUTIL_PATH, "--help", 0, "Usage:\n  kfutil check", ""},
        cli_case{KFUTIL_PATH, "--version", 0, DV_VERSION_LINE("kfutil"), ""},
        cli_case{KFUTIL_PATH, "", 2, "", "Usage:\n  kfutil check"},
        cli_case{MODEMSIM_PATH, "--help", 0, "Usage: modemsim", ""},
        cli_case{MODEMSIM_PATH, "--version", 0, DV_VERSION_LINE("modemsim"), ""},
        cli_case{MODEMSIM_PATH, "--port", 2, "", "modemsim: bad argument '--port'\n"},
        cli_case{DEMO_BOARD_PATH, "--help", 0, "Usage: dialvet-demo-board [--port COMn:] DIR\n", ""},
        cli_case{DEMO_BOARD_PATH, "--version", 0, DV_VERSION_LINE("dialvet-demo-board"), ""},
        cli_case{DEMO_BOARD_PATH, "", 2, "", "dialvet-demo-board: no directory named\n"},
        cli_case{DVREPORT_PATH, "--help", 0, "Usage: dvreport [DIRECTORY|FILE]", ""},
        cli_case{DVREPORT_PATH, "--version", 0, DV_VERSION_LINE("dvreport"), ""},
        cli_case{DVREPORT_PATH, "--frobnicate", 2, "", "dvreport: unknown option \"--frobnicate\"\nUsage: dvreport"},
        cli_case{DVREPORT_PATH, "--by fortnight", 2, "", "dvreport: --by needs day, week or month, not \"fortnight\"\n"},
        cli_case{DVREPORT_PATH, "ONE TWO", 2, "", "dvreport: one history at a time\n"}),
    [](const auto& info) {
      // The program's file name and its arguments, letters and digits only.
      std::string name = info.param.program;
      // `rfind` gives npos when there is no '/', and npos + 1 wraps to 0, which keeps the whole
      // string. For example, ".../dvreport" with "--by fortnight" becomes "dvreport_--by
      // fortnight", and then "dvreport___by_fortnight" below.
      name = name.substr(name.rfind('/') + 1) + "_" + info.param.args;
      for (char& ch : name) {
        // The cast to unsigned char matters because `isalnum` on a negative char value is
        // undefined.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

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
  // "stdin" makes standard input the port, and here standard input is /dev/null. Standard output
  // then carries the local screen's two lines with that reason.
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
  // A pseudo-terminal gives a real terminal device, so the only thing that can stop the door from
  // using it is the lock.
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
  // The lock file holds the process number right-aligned in ten columns and then a new line, 11
  // characters in all, which fits in the 16-byte buffer.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(other));
  std::ofstream(h.bbs.file(lock_file_name(device))) << text;
  // DIALVET_LOCK_DIR points the door at the BBS directory, where the lock file was written under
  // the name `lock_file_name` gives for the device.
  const result r = run_dialvet(h.bbs.path(), "DIALVET.CNF",
                               "DIALVET_COM1='" + device + "' DIALVET_LOCK_DIR='" + h.bbs.path() + "'");
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(master);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr(device + ": in use by process " + std::to_string(other)));
  // The lock file must keep its owner's exact text; the door neither removes it nor rewrites it.
  EXPECT_EQ(h.bbs.read(lock_file_name(device)), text);  // left to its owner
}

}  // namespace
}  // namespace dialvet
