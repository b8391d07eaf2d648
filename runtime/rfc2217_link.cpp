/*
 * Carries a serial_link over TCP speaking RFC 2217. start connects, creates a wake pipe, launches
 * a receiver thread, sends the client's opening, then waits for acceptance and a first modem
 * state. The receiver thread alone reads the socket: it runs the bytes through rfc2217_client
 * under lock_, signals changed_, sends any replies and hands data to the sink. Caller threads
 * block on changed_ through wait_until for acknowledgements and state. send_lock_ serializes
 * socket writes from both sides, and stop wakes the receiver through the pipe, joins it, then
 * closes every descriptor.
 */
#include "runtime/rfc2217_link.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "runtime/rfc2217_telnet.h"

namespace dialvet {
namespace {

using steady = std::chrono::steady_clock;

// One file descriptor, closed on destruction.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  unique_fd(unique_fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // The own descriptor is closed before taking the other's; the self-check keeps a self-move from
  // closing the descriptor it would then hold.
  unique_fd& operator=(unique_fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Connects to host:port within timeout_ms; an invalid fd on failure, with
// `error` saying why (the resolver's answer, the system's error text).
unique_fd connect_tcp(const rfc2217_address& a, int timeout_ms, std::string& error) {
  addrinfo hints{};
  // AF_UNSPEC lets the resolver return IPv4 and IPv6 addresses; they are tried in its order until
  // one connects.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(a.port);
  if (const int rc = ::getaddrinfo(a.host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    error = "cannot find host " + a.host + ": " + ::gai_strerror(rc);
    return unique_fd{};
  }
  unique_fd result;
  // Remains the error only when the resolver returns an empty list.
  error = "no address to connect to";
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Non-blocking, so connect returns at once and the wait can be bounded by poll; a socket that
    // fails is closed by its unique_fd on the next iteration.
    unique_fd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         ai->ai_protocol));
    if (s.get() < 0) {
      error = std::strerror(errno);
      continue;
    }
    int rc = ::connect(s.get(), ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) error = std::strerror(errno);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{s.get(), POLLOUT, 0};
      do {
        rc = ::poll(&p, 1, timeout_ms);
      } while (rc < 0 && errno == EINTR);
      int err = 0;
      socklen_t len = sizeof err;
      // Writable and SO_ERROR zero means connected; writable with a pending error means refused or
      // unreachable.
      if (rc == 1 && ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        rc = 0;
      } else {
        // poll returning 0 is the timeout, given in whole seconds (5000 ms gives "5 s", 1500 ms
        // gives "1 s"); otherwise the socket's own error is preferred over poll's errno.
        error = rc == 0 ? "no answer within " + std::to_string(timeout_ms / 1000) + " s"
                        : std::string(std::strerror(err != 0 ? err : errno));
        rc = -1;
      }
    }
    if (rc == 0) {
      // Back to blocking mode, so send and recv in the link wait rather than return EAGAIN.
      const int flags = ::fcntl(s.get(), F_GETFL);
      (void)::fcntl(s.get(), F_SETFL, flags & ~O_NONBLOCK);
      // Only a connected socket leaves the loop; error keeps the last address's reason when none
      // connects.
      result = std::move(s);
      break;
    }
  }
  ::freeaddrinfo(list);
  return result;
}

// One network serial port. start must succeed before the other calls do anything; all protocol
// state lives in client_ under lock_.
class rfc2217_link final : public serial_link {
 public:
  rfc2217_link(rfc2217_address a, rfc2217_timeouts t) : address_(std::move(a)), timeouts_(t) {}
  ~rfc2217_link() override { stop(); }

  bool start(receive_sink sink) override;
  void stop() override;
  bool set_line(unsigned rate, int data_bits, bool even_parity) override;
  void write(const std::uint8_t* bytes, std::size_t count) override;
  void drain() override;
  void set_dtr(bool on) override;
  std::uint8_t status() override;
  std::string failure() const override { return failure_; }
  bool gone() const override { return gone_; }

 private:
  void receiver();
  bool fail(const std::string& why) {
    failure_ = address_.host + ":" + std::to_string(address_.port) + ": " + why;
    return false;
  }
  void send_all(const byte_vector& bytes);
  template <class Pred>
  bool wait_until(int timeout_ms, Pred pred);

  rfc2217_address address_;
  rfc2217_timeouts timeouts_;
  std::string failure_;
  // Blocking TCP socket; the pipe below exists only to wake the receiver's poll when stop is
  // called.
  unique_fd sock_;
  unique_fd wake_read_;
  unique_fd wake_write_;
  receive_sink sink_;
  std::thread thread_;
  // Set by start, cleared by stop; used by caller-side methods to refuse work before start or
  // after stop.
  bool running_ = false;

  std::mutex lock_;  // guards client_, closed_, assume_lines_
  std::condition_variable changed_;
  rfc2217_client client_;
  bool closed_ = false;
  bool assume_lines_ = false;
  // Set together with closed_ by the receiver's exit or a failed send.
  std::atomic<bool> gone_{false};  // closed_, for readers without the lock
  std::mutex send_lock_;  // one sender at a time on the socket
};

// Returns true only if pred holds at the end; closed_ cuts the wait short, and the result is then
// false unless pred already holds. pred runs with lock_ held, so it may read client_.
template <class Pred>
bool rfc2217_link::wait_until(int timeout_ms, Pred pred) {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                           [&] { return pred() || closed_; }) &&
         pred();
}

bool rfc2217_link::start(receive_sink sink) {
  failure_.clear();
  std::string error;
  sock_ = connect_tcp(address_, timeouts_.connect_ms, error);
  // fail prefixes host:port, so the caller sees "host:2217: connection refused".
  if (sock_.get() < 0) return fail(error);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  wake_read_ = unique_fd(pipe_fds[0]);
  wake_write_ = unique_fd(pipe_fds[1]);
  sink_ = std::move(sink);
  running_ = true;
  // The receiver must run before anything is sent, because every wait below depends on it parsing
  // the server's answers.
  thread_ = std::thread([this] { receiver(); });

  send_all(client_.opening());
  // A timeout and a refusal both end here; refused and closed are read under lock to pick the
  // message.
  if (!wait_until(timeouts_.negotiate_ms, [this] { return client_.accepted() || client_.refused(); }) ||
      !client_.accepted()) {
    bool refused;
    bool closed;
    {
      std::lock_guard<std::mutex> g(lock_);
      refused = client_.refused();
      closed = closed_;
    }
    // Stops the receiver and closes the socket, so a failed start leaves nothing running.
    stop();
    return fail(refused  ? "the server refuses the COM-PORT-OPTION (not an RFC 2217 port)"
                : closed ? "the server closed the connection"
                         : "no answer to the COM-PORT-OPTION");
  }
  send_all(client_.after_accept());
  // The modem-state wait is split in two with a poll between: 2000 ms waits 1000, polls, then
  // waits 1000; 2001 waits 1000, then 1001.
  const int half = timeouts_.modemstate_ms / 2;
  if (!wait_until(half, [this] { return client_.modem_state().has_value(); })) {
    send_all(rfc2217_client::poll_modemstate());
    if (!wait_until(timeouts_.modemstate_ms - half,
                    [this] { return client_.modem_state().has_value(); })) {
      std::lock_guard<std::mutex> g(lock_);
      // Assumed lines are set only while the connection is open; a closed one keeps reading as
      // carrier and CTS down.
      assume_lines_ = !closed_;
    }
  }
  bool closed;
  {
    std::lock_guard<std::mutex> g(lock_);
    closed = closed_;
  }
  // The server may have closed the connection during the modem-state waits without start noticing
  // until now.
  if (closed) {
    stop();
    return fail("the server closed the connection");
  }
  return true;
}

void rfc2217_link::receiver() {
  std::array<std::uint8_t, 4096> buf;
  for (;;) {
    pollfd p[2] = {{sock_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    // Waits without a timeout; only socket activity, an error or the stop pipe wakes it.
    const int rc = ::poll(p, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop request wins over socket data still pending.
    if (p[1].revents != 0) break;  // stop asked
    if (p[0].revents == 0) continue;
    const ssize_t n = ::recv(sock_.get(), buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // recv returning 0 (orderly close) or an error ends the thread.
    if (n <= 0) break;  // the server closed the connection
    byte_vector data;
    byte_vector reply;
    {
      std::lock_guard<std::mutex> g(lock_);
      // lock_ is held only while parsing; replies and the sink run after it is released, so a sink
      // that calls write or status does not deadlock on the non-recursive mutex.
      client_.receive(buf.data(), static_cast<std::size_t>(n), data, reply);
    }
    changed_.notify_all();
    if (!reply.empty()) send_all(reply);
    if (!data.empty() && sink_) sink_(data.data(), data.size());
  }
  {
    // closed_ is set under lock_ so waiters in wait_until and drain see it together with their
    // notify.
    std::lock_guard<std::mutex> g(lock_);
    closed_ = true;
  }
  gone_ = true;
  changed_.notify_all();
}

void rfc2217_link::send_all(const byte_vector& bytes) {
  // Lock order is send_lock_ then lock_; no caller holds lock_ when it calls send_all, so the
  // order is never reversed.
  std::lock_guard<std::mutex> g(send_lock_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE.
    const ssize_t n = ::send(sock_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A failed send marks the link closed, so later writes are dropped and status reports 0; no
    // waiter is notified from here.
    if (n <= 0) {
      std::lock_guard<std::mutex> s(lock_);
      closed_ = true;
      gone_ = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void rfc2217_link::stop() {
  if (!running_) return;
  // Queued output is given up to drain_ms to leave before the receiver and socket go away.
  drain();
  const std::uint8_t b = 1;
  // One byte on the pipe wakes the receiver's poll; the write is retried only when a signal
  // interrupts it.
  while (::write(wake_write_.get(), &b, 1) < 0 && errno == EINTR) {
  }
  // The join comes before the descriptors are closed, because the receiver still polls them.
  if (thread_.joinable()) thread_.join();
  running_ = false;
  sock_.reset();
  wake_read_.reset();
  wake_write_.reset();
}

bool rfc2217_link::set_line(unsigned rate, int data_bits, bool even_parity) {
  if (!running_) return false;
  unsigned before[5];
  // The commands whose acknowledgements are awaited, in the order they are sent.
  const std::uint8_t cmds[4] = {com_port::set_baudrate, com_port::set_datasize,
                                com_port::set_parity, com_port::set_stopsize};
  {
    std::lock_guard<std::mutex> g(lock_);
    // Counts taken before sending, so only answers to this request move them.
    for (int i = 0; i < 4; ++i) before[i] = client_.ack_count(cmds[i]);
  }
  byte_vector out = rfc2217_client::set_baudrate(rate);
  for (const auto& c : {rfc2217_client::set_datasize(static_cast<std::uint8_t>(data_bits)),
                        rfc2217_client::set_parity(even_parity ? com_port::parity_even
                                                               : com_port::parity_none),
                        rfc2217_client::set_stopsize(com_port::stop_one)}) {
    out.insert(out.end(), c.begin(), c.end());
  }
  // All four commands go out in one send.
  send_all(out);
  // Waits until every one of the four counters has moved; any unchanged one keeps the wait going.
  const bool answered = wait_until(timeouts_.ack_ms, [&] {
    for (int i = 0; i < 4; ++i) {
      if (client_.ack_count(cmds[i]) == before[i]) return false;
    }
    return true;
  });
  // A server that does not answer is taken at its word; one that answers
  // with other values than asked has refused them.
  if (!answered) {
    // With no answer within ack_ms the line counts as set, unless the connection has closed
    // meanwhile.
    std::lock_guard<std::mutex> g(lock_);
    return !closed_;
  }
  std::lock_guard<std::mutex> g(lock_);
  // The expected echoes; the rate is big-endian, so 9600 is 00 00 25 80.
  const byte_vector want[4] = {
      {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
       static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)},
      {static_cast<std::uint8_t>(data_bits)},
      {even_parity ? com_port::parity_even : com_port::parity_none},
      {com_port::stop_one}};
  for (int i = 0; i < 4; ++i) {
    // Each acknowledgement is present because its counter moved; any difference from the request
    // means the server chose other values.
    if (client_.ack(cmds[i]) != want[i]) return false;
  }
  return true;
}

void rfc2217_link::write(const std::uint8_t* bytes, std::size_t count) {
  if (!running_) return;
  byte_vector out;
  {
    // Encoding happens under lock_ because the receiver can change binary mode, which decides
    // whether CR becomes CR NUL.
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) return;
    client_.encode_data(bytes, count, out);
  }
  send_all(out);
}

void rfc2217_link::drain() {
  // Without a started link or a socket there is no queue to wait on.
  if (!running_ || sock_.get() < 0) return;
  const auto deadline = steady::now() + std::chrono::milliseconds(timeouts_.drain_ms);
  std::unique_lock<std::mutex> g(lock_);
  while (!closed_ && steady::now() < deadline) {
    int queued = 0;
    // SIOCOUTQ gives the bytes the kernel still holds unsent; an empty queue or a failing ioctl
    // ends the wait.
    if (::ioctl(sock_.get(), SIOCOUTQ, &queued) != 0 || queued == 0) return;
    // A 1 ms wait that releases lock_, so the receiver keeps working and a close wakes this loop
    // at once.
    changed_.wait_for(g, std::chrono::milliseconds(1));
  }
}

void rfc2217_link::set_dtr(bool on) {
  if (!running_) return;
  drain();
  // The drain first lets bytes already written reach the line before DTR changes.
  send_all(rfc2217_client::set_control(on ? com_port::control_dtr_on : com_port::control_dtr_off));
}

std::uint8_t rfc2217_link::status() {
  std::lock_guard<std::mutex> g(lock_);
  // A closed or stopped link reads as every line down, carrier included.
  if (closed_ || !running_) return 0;
  // Only until a first report arrives; a later report replaces the assumption.
  if (assume_lines_ && !client_.modem_state()) return modem_status::dcd | modem_status::cts;
  const std::uint8_t ms = client_.modem_state().value_or(0);
  // Masks the report directly with modem_status bits, so those constants must share the server
  // report's bit values.
  std::uint8_t s = ms & (modem_status::dcd | modem_status::ring | modem_status::cts);
  // Taking the latch clears it, so each trailing ring edge shows in exactly one status call.
  if (client_.take_trailing_ring()) s |= modem_status::trailing_ring;
  // A FLOWCONTROL-SUSPEND reads as CTS down, so callers hold output until the resume.
  if (client_.suspended()) s &= static_cast<std::uint8_t>(~modem_status::cts);
  return s;
}

}  // namespace

std::optional<rfc2217_address> parse_rfc2217_url(std::string_view url) {
  constexpr std::string_view scheme = "rfc2217://";
  if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = url.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return std::nullopt;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || port.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars takes no sign, and the end check rejects trailing text: "23x", "0" and "70000"
  // fail, while "0023" gives 23.
  if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return rfc2217_address{std::string(host), static_cast<std::uint16_t>(value)};
}

std::unique_ptr<serial_link> make_rfc2217_link(rfc2217_address address,
                                               rfc2217_timeouts timeouts) {
  // The link is not connected yet; start does that.
  return std::make_unique<rfc2217_link>(std::move(address), timeouts);
}

}  // namespace dialvet
