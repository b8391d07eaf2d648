// The door through Debian's ser2net: an RFC 2217 accepter in front of a
// pseudo-terminal that socat makes, with a scripted modem (and the caller
// behind it) on socat's other end. A pseudo-terminal has no carrier detect,
// so the door's port carries the ?nocarrier setting and the dialer goes by
// the modem's CONNECT. The door runs as a process to a verified caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "door/door_files.h"
#include "tests/support/bbs_files.h"
#include "tests/support/door_harness.h"

namespace dialvet {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::bbs_user;
using testing::door_harness;
using testing::make_user_file;
using testing::read_all_records;
using steady = std::chrono::steady_clock;

// A child process started here and ended (by its pid) when the object goes.
class child_process {
 public:
  // The child sends stdout and stderr to out_file, which is created or truncated, and reads stdin
  // from /dev/null. It then runs argv[0] looked up on PATH, and exits 127 only if execvp returns.
  // The parent keeps the pid. A failed fork leaves it negative, which makes stop() do nothing.
  explicit child_process(std::vector<std::string> argv, const std::string& out_file = "/dev/null") {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      if (in >= 0) ::dup2(in, 0);
      std::vector<char*> args;
      // The pointers refer to argv's own strings, which stay alive in the child until exec
      // replaces it.
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~child_process() { stop(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  // SIGTERM first, then up to 100 polls 20 ms apart (about two seconds) for the process to end.
  // After that comes SIGKILL and a blocking waitpid that reaps it. Setting pid_ to -1 makes later
  // calls, including the destructor's, do nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(20000);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The exit code once the process ends within limit_s, else -1 (killed).
  int wait(int limit_s) {
    // The status is polled every 20 ms. A process ended by a signal also yields -1. On timeout,
    // stop() kills it.
    const auto deadline = steady::now() + std::chrono::seconds(limit_s);
    int status = 0;
    while (steady::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(20000);
    }
    stop();
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// The socket is bound to port 0 on loopback so the kernel picks a port, which is read back with
// getsockname. The socket is closed before returning, so ser2net can bind that port.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Used to wait until ser2net listens: true once a TCP connect to the loopback port succeeds.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The predicate is polled every 20 ms. One last check after the deadline counts a predicate that
// turns true just as time runs out.
template <class Pred>
bool eventually(Pred pred, int ms = 5000) {
  const auto deadline = steady::now() + std::chrono::milliseconds(ms);
  while (steady::now() < deadline) {
    if (pred()) return true;
    ::usleep(20000);
  }
  return pred();
}

// A Hayes modem with the caller behind it, scripted: when the line has
// carried `expect` (after the previous step's match), `reply` is sent back
// `delay_ms` later. Everything the door sent is kept.
class scripted_modem {
 public:
  struct step {
    std::string expect;
    std::string reply;
    int delay_ms = 0;
  };
  // The pseudo-terminal is put in raw mode so bytes pass unchanged. The reader thread starts only
  // when the open worked, which open() reports.
  scripted_modem(const std::string& device, std::vector<step> steps)
      : steps_(std::move(steps)) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) {
      termios t{};
      ::tcgetattr(fd_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
      thread_ = std::thread([this] { run(); });
    }
  }
  // stop_ is set before join. The thread's 50 ms poll timeout bounds how long the join waits.
  ~scripted_modem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  std::string heard() const {
    std::lock_guard<std::mutex> g(lock_);
    return heard_;
  }

 private:
  // Each round reads for up to 50 ms and then tests only the next unmatched step. The search
  // starts just past the previous match, so steps match in order and one piece of text cannot
  // satisfy two steps. For example, the second "To Continue" is looked for only after the end of
  // the first one's match. At most one step fires per round.
  void run() {
    std::size_t at = 0;
    std::size_t next = 0;
    char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard<std::mutex> g(lock_);
          heard_.append(buf, static_cast<std::size_t>(n));
        }
      }
      std::string reply;
      int delay = 0;
      {
        std::lock_guard<std::mutex> g(lock_);
        if (next < steps_.size()) {
          const auto found = heard_.find(steps_[next].expect, at);
          if (found != std::string::npos) {
            at = found + steps_[next].expect.size();
            reply = steps_[next].reply;
            delay = steps_[next].delay_ms;
            ++next;
          }
        }
      }
      // The reply is written after its delay, outside the lock, so heard() is not blocked while
      // the thread sleeps.
      if (!reply.empty()) {
        ::usleep(static_cast<useconds_t>(delay) * 1000);
        (void)!::write(fd_, reply.data(), reply.size());
      }
    }
  }

  int fd_ = -1;
  std::vector<step> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::string heard_;
};

TEST(Ser2netInterop, DoorVerifiesACallerThroughSer2netOnALineWithoutCarrierDetect) {
  door_harness h;
  const bbs_user caller{"JOHN", "PUBLIC", "(000)000-0001", "(000)000-0002", 10};
  h.bbs.write("welcome", "[welcome screen]\r\n");
  h.bbs.write("LOCAL.DAT", "(714)\r\n");
  h.bbs.write("NOCALL.DAT", "9999\r\n");
  h.bbs.write("ZONE.DAT", "9999\r\n");
  h.config.set(11, "0");  // connect_wait
  h.config.set(12, "0");  // no call back at the end
  h.door_sys.set(1, "COM1:");
  h.door_sys.set(10, "JOHN Q PUBLIC");
  make_user_file(h.bbs.path(), {caller});
  h.bbs.write("DIALVET.CNF", h.config.text());
  h.bbs.write("DOOR.SYS", h.door_sys.text());
  h.bbs.write("KOVDOS.DAT", caller.kovdos());

  // socat: two pseudo-terminals joined; ser2net takes one, the modem the other.
  const std::string line = h.bbs.file("ttyLINE");
  const std::string modem_side = h.bbs.file("ttyMODEM");
  // socat links both pseudo-terminals at known paths inside the BBS directory. The existence check
  // below waits for them.
  child_process socat({"socat", "pty,raw,echo=0,link=" + line, "pty,raw,echo=0,link=" + modem_side});
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::exists(line) && std::filesystem::exists(modem_side);
  })) << "socat made no pseudo-terminals";

  const std::uint16_t port = free_port();
  const std::string config = h.bbs.file("ser2net.yaml");
  {
    std::ofstream f(config);
    // ser2net exposes the line pseudo-terminal through an RFC 2217 Telnet accepter on the chosen
    // loopback port, at 2400 baud, 8 data bits, no parity.
    f << "%YAML 1.1\n---\nconnection: &door\n"
      << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
      << "  connector: serialdev," << line << ",2400n81,local\n"
      << "  options:\n    kickolduser: true\n";
  }
  child_process ser2net({"ser2net", "-n", "-u", "-c", config, "-P", h.bbs.file("ser2net.pid")},
                        h.bbs.file("ser2net.log"));
  // On failure the message carries ser2net's log, which the child wrote to ser2net.log.
  ASSERT_TRUE(eventually([&] { return accepts(port); })) << h.bbs.read("ser2net.log");

  // The steps follow the door's prompts in order. The dial command is answered 300 ms later with
  // the CONNECT line.
  scripted_modem modem(modem_side, {
                                       {"To Continue", "\r"},  // welcome
                                       {"(y/N) ", "\r"},
                                       {"(C/R = 1): ", "\r"},
                                       {"To Continue", "\r"},  // "You will be called at"
                                       {"5551212\r", "\r\nCONNECT 2400\r\n", 300},
                                       {"Password: ", "SECRET\r"},
                                   });
  ASSERT_TRUE(modem.open());

  // The shell changes to the BBS directory so that DIALVET.CNF is found there. exec then replaces
  // the shell, so the pid child_process holds is the door's own and stop() signals the door.
  child_process door({"env", "DIALVET_COM1=rfc2217://127.0.0.1:" + std::to_string(port) +
                                 "?nocarrier",
                      "DIALVET_LOCK_DIR=" + h.bbs.path(), "sh", "-c",
                      "cd '" + h.bbs.path() + "' && exec '" DIALVET_PATH "' DIALVET.CNF"},
                     h.bbs.file("door.out"));
  // Up to 120 s. Past that the door is killed and the code is -1.
  const int code = door.wait(120);
  EXPECT_EQ(code, 0) << h.bbs.read("door.out") << "\nmodem heard:\n" << modem.heard();
  EXPECT_THAT(h.logged_codes(), ElementsAre(700, 706, 707, 703));
  EXPECT_THAT(modem.heard(), HasSubstr("ATDT~~~5551212\r"));
  EXPECT_THAT(modem.heard(), HasSubstr("Returning to Quorvane."));
  // The user file is read back in 652-byte records. Exactly one record must remain, equal to the
  // caller's record with the two numbers the door took.
  const auto users = read_all_records<652>(h.bbs.file("USERS"), user_file_definition());
  ASSERT_EQ(users.size(), 1u);
  user_record want = caller.record();
  set_user_fields(want, 50, "(714)555-3434", "(714)555-1212");
  EXPECT_EQ(users[0], want);
}

}  // namespace
}  // namespace dialvet
