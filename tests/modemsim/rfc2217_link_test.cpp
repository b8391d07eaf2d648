// The RFC 2217 link over real loopback sockets: against modemsim, and
// against small scripted servers that behave as other servers may (refusing
// the option, never reporting the modem state, closing).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/rfc2217_link.h"
#include "runtime/serial_links.h"
#include "runtime/rfc2217_telnet.h"
#include "tools/modemsim_server.h"

namespace dialvet {
namespace {

using namespace std::chrono_literals;
using modemsim::server;
using modemsim::server_options;

constexpr int kLong = 10000;  // ms: generous, only reached on failure

// Collects what the link hands to its sink.
struct collector {
  std::mutex m;
  std::condition_variable cv;
  std::string bytes;
  // The sink can run on the link's receive thread, so appends happen under the mutex and each one
  // wakes any waiter.
  serial_link::receive_sink sink() {
    return [this](const std::uint8_t* b, std::size_t n) {
      std::lock_guard<std::mutex> g(m);
      bytes.append(reinterpret_cast<const char*>(b), n);
      cv.notify_all();
    };
  }
  // True once text appears anywhere in what has been received, false after kLong ms.
  bool wait_for(std::string_view text) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(kLong),
                       [&] { return bytes.find(text) != std::string::npos; });
  }
};

// Polls a link's status until pred holds (the link has no event to await).
template <class Pred>
bool status_becomes(serial_link& link, Pred pred) {
  // pred gets the raw status byte every millisecond until it holds or kLong ms have passed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  while (std::chrono::steady_clock::now() < end) {
    if (pred(link.status())) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

rfc2217_address loopback(std::uint16_t port) { return {"127.0.0.1", port}; }

class SimLinkTest : public ::testing::Test {
 protected:
  // The server is started first so its port is known; the link gets the collector's sink when it
  // starts.
  void start(server_options o = {}) {
    sim = std::make_unique<server>(std::move(o));
    std::string error;
    ASSERT_TRUE(sim->start(error)) << error;
    link = make_rfc2217_link(loopback(sim->dte_port()));
    ASSERT_TRUE(link->start(got.sink()));
  }
  std::unique_ptr<server> sim;
  std::unique_ptr<serial_link> link;
  collector got;
};

TEST_F(SimLinkTest, OpensWithCarrierAndCtsAndAsksForHardwareFlowControl) {
  start();
  EXPECT_EQ(link->status() & (modem_status::dcd | modem_status::cts),
            modem_status::dcd | modem_status::cts);
  ASSERT_TRUE(sim->wait_for_event("set-control", kLong));
  // The second event the server records is set-control, carrying the flow-control value the link
  // asks for at start-up.
  EXPECT_EQ(sim->events().at(1).detail, "3");
}

TEST_F(SimLinkTest, RateAndFramingReachTheServer) {
  start();
  EXPECT_TRUE(link->set_line(2400, 8, false));
  EXPECT_TRUE(link->set_line(19200, 7, true));
  std::vector<std::string> seen;
  for (const auto& e : sim->events()) {
    // rfind(..., 0) == 0 is a prefix test: it keeps the "set-" events other than set-control.
    if (e.kind.rfind("set-", 0) == 0 && e.kind != "set-control") seen.push_back(e.kind + "=" + e.detail);
  }
  // Each set_line sends rate, data size, parity and stop size in that order; the parity value
  // differs between the false and true calls.
  EXPECT_THAT(seen, ::testing::ElementsAre("set-baudrate=2400", "set-datasize=8", "set-parity=1",
                                           "set-stopsize=1", "set-baudrate=19200",
                                           "set-datasize=7", "set-parity=3", "set-stopsize=1"));
}

TEST_F(SimLinkTest, ByteIacIsEscapedBothWays) {
  start();
  // 0xFF, CR and NUL are bytes a telnet link could alter; the far end must get the same five
  // bytes.
  const std::uint8_t out[] = {'A', 0xFF, '\r', 0, 'B'};
  link->write(out, sizeof out);
  ASSERT_TRUE(sim->wait_for_far_end("B", kLong));
  EXPECT_EQ(sim->far_end_data(), std::string("A\xFF\r\0B", 5));
  // The caller's pair of 0xFF bytes and its CR NUL reach the sink unchanged too.
  sim->caller_send(std::string("x\xFF\xFFy\r\0z", 7));
  ASSERT_TRUE(got.wait_for("z"));
  EXPECT_EQ(got.bytes, std::string("x\xFF\xFFy\r\0z", 7));
}

TEST_F(SimLinkTest, DtrOffHangsUpAndCarrierDrops) {
  start();
  // Dropping DTR hangs up at the server, and the link loses DCD once the server reports it;
  // raising DTR again is seen as its own event.
  link->set_dtr(false);
  ASSERT_TRUE(sim->wait_for_event("dtr-off", kLong));
  EXPECT_TRUE(status_becomes(*link, [](std::uint8_t s) { return (s & modem_status::dcd) == 0; }));
  link->set_dtr(true);
  ASSERT_TRUE(sim->wait_for_event("dtr-on", kLong));
}

TEST_F(SimLinkTest, CallerHangingUpDropsCarrier) {
  start();
  sim->caller_hang_up();
  EXPECT_TRUE(status_becomes(*link, [](std::uint8_t s) { return (s & modem_status::dcd) == 0; }));
  ASSERT_TRUE(got.wait_for("NO CARRIER"));
}

TEST_F(SimLinkTest, RingShowsAsRingIndicatorThenTrailingEdge) {
  server_options o;
  o.modem.start_online = false;
  o.modem.ring_on_ms = 50;
  o.modem.ring_off_ms = 50;
  o.modem.rings = 1;
  start(o);
  sim->ring();
  // After its one ring, 50 ms on and 50 ms off, the ring stops.
  ASSERT_TRUE(sim->wait_for_event("ring-stopped", kLong));
  // The trailing edge stays latched until the status is read.
  EXPECT_TRUE(status_becomes(*link, [](std::uint8_t s) { return (s & modem_status::trailing_ring) != 0; }));
}

TEST_F(SimLinkTest, StopLeavesDtrAndTheCallUp) {
  start();
  const std::uint8_t bye[] = {'b', 'y', 'e'};
  link->write(bye, 3);
  // stop closes the connection without dropping DTR, and bytes written before it still arrive;
  // status reads 0 afterwards.
  link->stop();
  ASSERT_TRUE(sim->wait_for_event("dte-close", kLong));
  EXPECT_EQ(sim->far_end_data(), "bye");
  for (const auto& e : sim->events()) EXPECT_NE(e.kind, "dtr-off");
  EXPECT_EQ(link->status(), 0);
}

// ---- scripted servers ----------------------------------------------------

// Accepts one connection; answers the first bytes received with `answer`,
// then records everything until the client goes or `close_after_answer`.
class scripted_server {
 public:
  // Binds to loopback port 0 so that the system picks a free port, read back with getsockname, and
  // starts serving at once so a link can connect straight away.
  scripted_server(std::string answer, bool close_after_answer = false)
      : answer_(std::move(answer)), close_(close_after_answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~scripted_server() {
    // run's poll loops notice stop_ within 20 ms, so the join returns; the listening socket is
    // closed last.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // A copy under the lock, because run appends from its own thread.
  std::string received() {
    std::lock_guard<std::mutex> g(m_);
    return received_;
  }

 private:
  void run() {
    pollfd p{fd_, POLLIN, 0};
    // Waits for a connection in 20 ms slices so that a stop is noticed; if the stop comes first,
    // nothing is accepted.
    while (!stop_ && ::poll(&p, 1, 20) == 0) {
    }
    if (stop_) return;
    const int c = ::accept(fd_, nullptr, nullptr);
    bool answered = false;
    char buf[512];
    while (!stop_) {
      pollfd q{c, POLLIN, 0};
      // Timeouts and poll errors just loop back to check stop_.
      if (::poll(&q, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // The client closing, or a receive error, ends the session.
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> g(m_);
        received_.append(buf, static_cast<std::size_t>(n));
      }
      // The answer goes out once, after the first bytes received, however the client's data is
      // split.
      if (!answered) {
        answered = true;
        (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        if (close_) break;
      }
    }
    ::close(c);
  }
  std::string answer_;
  bool close_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string received_;
  std::thread thread_;
};

// Builds a byte string from integer values, each cut to a char.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += static_cast<char>(x);
  return s;
}

// Negotiation is limited to 1.5 s and the modem-state and acknowledgement waits to 300 ms, so the
// tests whose servers never answer end quickly.
rfc2217_timeouts short_timeouts() {
  rfc2217_timeouts t;
  t.negotiate_ms = 1500;
  t.modemstate_ms = 300;
  t.ack_ms = 300;
  return t;
}

// "?nocarrier" over RFC 2217: an idle modem (no DCD) still shows carrier,
// and a connection the server closes still reads as gone.
TEST(Rfc2217Link, NoCarrierSettingShowsCarrierUntilTheServerGoes) {
  server_options o;
  o.modem.start_online = false;
  server sim(o);
  std::string error;
  ASSERT_TRUE(sim.start(error)) << error;
  // The ?nocarrier suffix turns carrier reporting off: reports_carrier is false, and status shows
  // DCD and CTS though the modem is idle.
  auto link = make_link("rfc2217://127.0.0.1:" + std::to_string(sim.dte_port()) + "?nocarrier");
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->reports_carrier());
  collector c;
  ASSERT_TRUE(link->start(c.sink()));
  EXPECT_EQ(link->status() & (modem_status::dcd | modem_status::cts),
            modem_status::dcd | modem_status::cts);
  sim.stop();
  // Even so, a closed connection makes status 0 and gone() true.
  EXPECT_TRUE(status_becomes(*link, [](std::uint8_t s) { return s == 0; }));
  EXPECT_TRUE(link->gone());
  link->stop();
}

TEST(Rfc2217Link, FailureNamesTheAddressAndTheReason) {
  // Binds a socket to a free port and closes it without listening, which gives a port that refuses
  // connections.
  const auto refused = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // nobody listens there now
    return ntohs(a.sin_port);
  }();
  auto link = make_rfc2217_link(loopback(refused));
  collector c;
  EXPECT_FALSE(link->start(c.sink()));
  EXPECT_EQ(link->failure(), "127.0.0.1:" + std::to_string(refused) + ": Connection refused");
  // Names under .invalid never resolve, so the lookup fails; the failure text starts with host and
  // port, then the reason.
  auto unknown = make_rfc2217_link({"no-such-host.invalid", 7000});
  EXPECT_FALSE(unknown->start(c.sink()));
  EXPECT_THAT(unknown->failure(), ::testing::StartsWith("no-such-host.invalid:7000: cannot find host no-such-host.invalid: "));
}

TEST(Rfc2217Link, NoServerListeningMeansNoPort) {
  std::uint16_t port;
  {
    scripted_server s("");  // bound, then gone
    // The server's destructor closes its socket before the link tries to connect.
    port = s.port();
  }
  auto link = make_rfc2217_link(loopback(port), short_timeouts());
  collector got;
  EXPECT_FALSE(link->start(got.sink()));
}

TEST(Rfc2217Link, ServerRefusingTheComPortOptionMeansNoPort) {
  // This first answer refuses the COM port option, so start fails.
  scripted_server s(bytes({255, 254, 44, 255, 252, 0, 255, 254, 0}));
  auto link = make_rfc2217_link(loopback(s.port()), short_timeouts());
  collector got;
  EXPECT_FALSE(link->start(got.sink()));
}

TEST(Rfc2217Link, ServerThatNeverAnswersTheOptionMeansNoPort) {
  // Plain text with no telnet negotiation: the option is never answered, and start gives up after
  // the negotiation timeout.
  scripted_server s("plain text, no telnet\r\n");
  auto link = make_rfc2217_link(loopback(s.port()), short_timeouts());
  collector got;
  EXPECT_FALSE(link->start(got.sink()));
}

// A server that accepts the option but stays in NVT mode and never reports
// the modem state: the link polls once, then takes carrier and CTS as up,
// and sends CR as CR NUL.
TEST(Rfc2217Link, ServerWithoutModemStateOrBinaryStillCarriesData) {
  scripted_server s(bytes({255, 253, 44, 255, 254, 0, 255, 252, 0, 'h', 'i', '\r', 0, '!'}));
  auto link = make_rfc2217_link(loopback(s.port()), short_timeouts());
  collector got;
  ASSERT_TRUE(link->start(got.sink()));
  // With no modem-state report, the link takes DCD and CTS as up.
  EXPECT_EQ(link->status(), modem_status::dcd | modem_status::cts);
  ASSERT_TRUE(got.wait_for("!"));
  // The server's CR NUL is delivered as a lone CR.
  EXPECT_EQ(got.bytes, "hi\r!");
  const std::uint8_t cr[] = {'\r'};
  link->write(cr, 1);
  // drain pushes the written CR out before the wait begins.
  link->drain();
  // Bytes of the link's one modem-state poll, looked for in what the server received.
  const std::string poll = bytes({255, 250, 44, 7, 255, 240});
  const auto wait_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  // Waits up to kLong ms for CR NUL to arrive at the server.
  while (s.received().find(std::string("\r\0", 2)) == std::string::npos &&
         std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(s.received().find(poll), std::string::npos);
  EXPECT_NE(s.received().find(std::string("\r\0", 2)), std::string::npos);
  link->stop();
}

TEST(Rfc2217Link, ConnectionClosedByTheServerReadsAsCarrierLost) {
  // With close_after_answer set, the server drops the connection right after its one reply.
  scripted_server s(bytes({255, 253, 44, 255, 250, 44, 107, 0xB0, 255, 240}), true);
  auto link = make_rfc2217_link(loopback(s.port()), short_timeouts());
  collector got;
  // The server may close before or after the link has finished starting.
  if (link->start(got.sink())) {
    // Once started, the closed connection shows as status 0.
    EXPECT_TRUE(status_becomes(*link, [](std::uint8_t st) { return st == 0; }));
    link->stop();
  }
}

}  // namespace
}  // namespace dialvet
