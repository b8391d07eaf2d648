// dialvet --check as a sysop runs it: a good board against modemsim, boards
// missing each file, a ZONE.DAT entry outside the area code, and a port
// that does not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"
#include "tools/modemsim_server.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::door_harness;

// Exit status and merged output of one `dialvet --check` run; status is -1 when the process did
// not end with a normal exit.
struct result {
  int status;
  std::string out;
};

// A board with everything the door needs, its DOOR.SYS naming COM1.
class CheckBoard : public ::testing::Test {
 protected:
  // Every file the check looks for is written here, so a test that removes or rewrites one of them
  // sees a failure from that file alone.
  CheckBoard() {
    h.door_sys.set(1, "COM1:");
    h.bbs.write("DIALVET.CNF", h.config.text());
    h.bbs.write("DOOR.SYS", h.door_sys.text());
    testing::bbs_user who;
    // The user file holds this one user and KOVDOS.DAT names the same user, which the good-board
    // test reads back as "1 records".
    testing::make_user_file(h.bbs.path(), {who});
    h.bbs.write("KOVDOS.DAT", who.kovdos());
    h.bbs.write("NOCALL.DAT", "(000)976\r\n");
    h.bbs.write("LOCAL.DAT", "(714)555 (714)556\r\n");
    h.bbs.write("ZONE.DAT", "(714)777\r\n");
    for (const char* f : {"welcome", "INFO", "precal", "pstcal", "CNGRAT", "NOCALL", "NOLONG"}) {
      h.bbs.write(f, "text\r\n");
    }
  }

  // Runs the built binary through the shell from inside the board directory, so the relative
  // DIALVET.CNF resolves there. DIALVET_COM1 supplies the port for COM1. Stdin is /dev/null, so
  // nothing can wait on a key, and 2>&1 puts stderr lines into the captured text.
  result check(const std::string& com1) {
    const std::string cmd = "cd '" + h.bbs.path() + "' && DIALVET_COM1='" + com1 +
                            "' DIALVET_LOCK_DIR='" + h.bbs.path() + "' '" DIALVET_PATH
                            "' --check DIALVET.CNF </dev/null 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    const int st = ::pclose(p);
    // WEXITSTATUS is read only after WIFEXITED holds; a run ended by a signal reports -1, which no
    // test expects.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
  }

  // The simulator is kept in `sim` so it outlives this call and can be inspected after `check`
  // returns. Calling again replaces the previous server. The modem starts off line.
  std::string modem_url() {
    modemsim::server_options o;
    o.modem.start_online = false;
    sim = std::make_unique<modemsim::server>(o);
    std::string error;
    EXPECT_TRUE(sim->start(error)) << error;
    return "rfc2217://127.0.0.1:" + std::to_string(sim->dte_port());
  }

  door_harness h;
  std::unique_ptr<modemsim::server> sim;
};

TEST_F(CheckBoard, GoodBoardPassesEveryCheckAndTheModemAnswersAt) {
  const result r = check(modem_url());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("FAIL")));
  EXPECT_THAT(r.out, HasSubstr("ok    area code: 714"));
  EXPECT_THAT(r.out, HasSubstr("the modem answers AT with OK"));
  EXPECT_THAT(r.out, HasSubstr("USERS.DAT/.IDX: consistent, 1 records"));
  // AT was sent and nothing else: no dial, DTR never changed.
  EXPECT_EQ(sim->dte_data(), "AT\r");
  EXPECT_TRUE(sim->dialled().empty());
  for (const auto& e : sim->events()) EXPECT_NE(e.kind, "dtr-off");
}

TEST_F(CheckBoard, EachMissingFileIsNamedAndFailsTheCheck) {
  const std::string url = modem_url();
  for (const char* name : {"DOOR.SYS", "KOVDOS.DAT", "NOCALL.DAT", "LOCAL.DAT", "ZONE.DAT",
                           "welcome", "pstcal", "USERS.DAT"}) {
    SCOPED_TRACE(name);
    const std::string path = h.bbs.file(name);
    const std::string saved = path + ".saved";
    // The file is moved aside and put back before any expectation runs, so a failing iteration
    // still leaves a whole board for the next name.
    std::filesystem::rename(path, saved);
    const result r = check(url);
    std::filesystem::rename(saved, path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("FAIL")) << r.out;
    bool named = false;
    std::size_t at = 0;
    // Each FAIL line is searched for the name up to its first dot: "KOVDOS.DAT" is looked for as
    // "KOVDOS". "welcome" has no dot, so find returns npos and substr keeps the whole word. A last
    // line without a newline runs to the end, because substr clamps the length.
    while ((at = r.out.find("FAIL", at)) != std::string::npos) {
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      named = named || line.find(std::string(name).substr(0, std::string(name).find('.'))) !=
                           std::string::npos;
      // Stepping one past the match keeps the next find from returning the same FAIL.
      ++at;
    }
    EXPECT_TRUE(named) << r.out;
  }
}

TEST_F(CheckBoard, MissingConfigurationFileFailsAtOnce) {
  std::filesystem::remove(h.bbs.file("DIALVET.CNF"));
  // The configuration fails first, so the port value is never opened.
  const result r = check("/dev/null");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("FAIL  configuration DIALVET.CNF: Could Not Read DIALVET.CNF"));
}

TEST_F(CheckBoard, ZoneEntryOutsideTheAreaCodeIsAWarningOnly) {
  h.bbs.write("ZONE.DAT", "(714)777 (213)555\r\n");
  const result r = check(modem_url());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("warn  ZONE.DAT: entry (213)555 is outside the board's area code 714"));
}

TEST_F(CheckBoard, PortThatDoesNotAnswerIsAFailureWithTheReason) {
  // A listening socket that accepts and never speaks Telnet.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Port 0 in a zeroed address lets the kernel choose a free loopback port; getsockname reads it
  // back for the URL.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Connections complete into the backlog, but nothing accepts or reads them, so the
  // COM-PORT-OPTION request gets no reply.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const result silent = check("rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  ::close(fd);
  EXPECT_EQ(silent.status, 1);
  EXPECT_THAT(silent.out, HasSubstr("FAIL  COM1 (DIALVET_COM1=rfc2217://127.0.0.1:"));
  EXPECT_THAT(silent.out, HasSubstr("no answer to the COM-PORT-OPTION"));

  // A terminal device that never answers AT (a pseudo-terminal nobody reads).
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  // The check opens the side named by ptsname. The master is never read or written, so AT gets no
  // OK.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const result mute = check(std::string(::ptsname(master)) + "?nocarrier");
  ::close(master);
  EXPECT_EQ(mute.status, 1);
  EXPECT_THAT(mute.out, HasSubstr("no answer to AT within 2 seconds"));

  // The system's error text for a missing device must appear in the output.
  const result missing = check("/dev/does-not-exist");
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, HasSubstr("/dev/does-not-exist: No such file or directory"));
}

}  // namespace
}  // namespace dialvet
