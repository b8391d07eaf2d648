// The programs as processes: dialvet run by a "BBS" with its COM1 on
// modemsim's RFC 2217 port, and the modemsim program itself.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <string>

#include "runtime/rfc2217_link.h"
#include "tests/support/door_harness.h"
#include "tools/modemsim_server.h"

namespace dialvet {
namespace {

using ::testing::HasSubstr;
using modemsim::server;
using modemsim::server_options;

// Milliseconds to wait for modemsim to print its address; at 10 ms a poll that is 3000 polls.
constexpr int kLong = 30000;

// Runs a shell command to its end; its exit status.
int run_status(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  // A shell ended by a signal gives -1 instead of an exit status.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class DoorOverModemsim : public ::testing::Test {
 protected:
  // The simulator must be listening before the door starts; the files go into the directory the
  // door runs in.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim.start(error)) << error;
    bbs.write("DIALVET.CNF", config.text());
    bbs.write("DOOR.SYS", door_sys.text());
    bbs.write("welcome", "Welcome to Quorvane, a board rehearsing its dial-back.\r\n");
  }
  int run_door() {
    // Runs the door from the BBS directory so it finds its files there; DIALVET_COM1 puts COM1 on
    // the simulator, stdin is empty, and both output streams go to stdout.txt. DIALVET_PATH is a
    // string literal joined to the literals around it.
    const std::string cmd = "cd '" + bbs.path() + "' && DIALVET_COM1=rfc2217://127.0.0.1:" +
                            std::to_string(sim.dte_port()) + " '" DIALVET_PATH
                            "' DIALVET.CNF </dev/null >'" + bbs.file("stdout.txt") + "' 2>&1";
    return run_status(cmd);
  }

  server sim{server_options{}};
  testing::temp_dir bbs;
  testing::door_sys_builder door_sys{bbs.path()};
  testing::config_builder config{bbs.path()};
};

TEST_F(DoorOverModemsim, CallerSeesTheWelcomeScreenAndHangingUpEndsTheDoorWith157) {
  // The simulated caller hangs up when "Any Key" reaches it, which ends the door through carrier
  // loss.
  sim.caller_hangs_up_on("Any Key");
  EXPECT_EQ(run_door(), 157);
  const std::string seen = sim.far_end_data();
  EXPECT_THAT(seen, HasSubstr("Welcome to Quorvane, a board rehearsing its dial-back."));
  EXPECT_THAT(seen, HasSubstr("Any Key"));
  EXPECT_THAT(seen, ::testing::Not(HasSubstr("Returning to")));
  // The door set the line as DOOR.SYS says and never touched DTR.
  bool rate = false;
  for (const auto& e : sim.events()) {
    if (e.kind == "set-baudrate" && e.detail == "2400") rate = true;  // line 5 "N": line 2
    EXPECT_NE(e.kind, "dtr-off");
  }
  EXPECT_TRUE(rate);
  // The code text of the first CALLER record, at offset 22.
  EXPECT_EQ(bbs.read("CALLER").substr(22, 3), "700");
}

TEST_F(DoorOverModemsim, PortThatDoesNotAnswerEndsTheDoorWithOne) {
  // With the server stopped nothing listens at the port's address, so the door cannot open COM1.
  sim.stop();  // nothing listens any more
  EXPECT_EQ(run_door(), 1);
  EXPECT_THAT(bbs.read("stdout.txt"), HasSubstr("Cannot Open Communications Port!"));
}

// modemsim started as its operator starts it: it says where it listens,
// answers AT and ends cleanly on SIGTERM.
TEST(ModemsimProgram, ServesAtCommandsAndStopsOnSigterm) {
  testing::temp_dir dir;
  const std::string log = dir.file("modemsim.out");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, stdout goes to the log so that the parent can read the address; _exit(127) is
  // reached only if execl fails.
  if (pid == 0) {
    FILE* f = std::freopen(log.c_str(), "w", stdout);
    (void)f;
    ::execl(MODEMSIM_PATH, "modemsim", "--scripted", "--offline", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::uint16_t port = 0;
  // Polls the log every 10 ms until the address line is complete with its newline, so all of the
  // port digits have been written.
  for (int i = 0; i < kLong / 10 && port == 0; ++i) {
    const std::string out = dir.read("modemsim.out");
    const auto at = out.find("rfc2217://127.0.0.1:");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
      port = static_cast<std::uint16_t>(std::atoi(out.c_str() + at + 20));
    } else {
      ::usleep(10000);
    }
  }
  ASSERT_NE(port, 0);
  struct got_bytes {
    std::mutex m;
    std::condition_variable cv;
    std::string s;
  } got;
  auto link = make_rfc2217_link({"127.0.0.1", port});
  ASSERT_TRUE(link->start([&got](const std::uint8_t* b, std::size_t n) {
    std::lock_guard<std::mutex> g(got.m);
    got.s.append(reinterpret_cast<const char*>(b), n);
    got.cv.notify_all();
  }));
  // Started with --offline, the simulated modem has no call, so DCD is clear.
  EXPECT_EQ(link->status() & modem_status::dcd, 0);  // idle line
  const std::string at = "AT\r";
  link->write(reinterpret_cast<const std::uint8_t*>(at.data()), at.size());
  {
    std::unique_lock<std::mutex> g(got.m);
    EXPECT_TRUE(got.cv.wait_for(g, std::chrono::milliseconds(kLong),
                                [&] { return got.s.find("OK\r\n") != std::string::npos; }));
    // The command is echoed and then answered with OK.
    EXPECT_EQ(got.s, "AT\r\r\nOK\r\n");
  }
  link->stop();
  ::kill(pid, SIGTERM);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
}  // namespace dialvet
