/*
 * Runs the simulated modem on its own thread behind two loopback TCP listeners: one for the DTE,
 * which speaks Telnet with the COM-PORT option, and an optional one for a person acting as the
 * caller's terminal. impl is the modem's modem_output, so whatever the modem emits is buffered
 * into dte_out and term_out for flush and recorded in dte_data, far_data and events. A single
 * mutex m guards the modem and all of impl's state: the loop thread holds it while advancing the
 * modem and handling socket input, and each public method takes it for its change and then writes
 * to the wake pipe, so poll returns, output is flushed and the timeout is recomputed. A scripted
 * caller matches far-end text against queued rules in order and replies or hangs up.
 */
#include "tools/modemsim_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "runtime/rfc2217_telnet.h"

namespace dialvet::modemsim {
namespace {

using steady = std::chrono::steady_clock;
// Output for the terminal is collected here while none is connected and handed over when one
// connects; it is appended only while under this size, so one chunk can take it past, and later
// output is dropped.
constexpr std::size_t kFarEndBacklog = 65536;  // kept for a terminal that is not there yet

void close_fd(int& fd) {
  // Leaving -1 makes a second close do nothing and lets the loop's fd >= 0 checks see the socket
  // as gone.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int listen_loopback(std::uint16_t port, std::uint16_t& bound, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return fd;
}

void send_all(int& fd, const std::string& bytes) {
  std::size_t done = 0;
  while (fd >= 0 && done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; on error the rest of the
    // bytes are dropped.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader notices the closed connection
    done += static_cast<std::size_t>(n);
  }
}

std::string as_string(const byte_vector& b) { return std::string(b.begin(), b.end()); }

}  // namespace

struct server::impl final : modem_output {
  // options is declared before modem, so it is already set when modem is built from options.modem.
  explicit impl(server_options o) : options(std::move(o)), modem(options.modem, *this) {}

  server_options options;
  mutable std::mutex m;
  std::condition_variable changed;
  hayes_modem modem;
  steady::time_point start = steady::now();
  std::thread thread;
  int wake[2] = {-1, -1};
  int dte_listen = -1;
  int dte = -1;
  int term_listen = -1;
  int term = -1;
  bool stopping = false;
  std::function<void(const sim_event&)> printer;

  // The DTE connection's Telnet state.
  telnet_parser dte_parser;
  // True once the DTE's WILL COM-PORT was accepted; modem status reports go out only then.
  bool com_port = false;
  bool dte_sends_binary = false;
  bool we_send_binary = false;
  // Set when we offered; the peer's DO or WILL that follows is then taken as the answer and not
  // answered again, which would loop.
  bool offered_we_binary = false;    // WILL BINARY sent, no answer yet
  bool offered_they_binary = false;  // DO BINARY sent, no answer yet
  // From SET-MODEMSTATE-MASK; last_sent holds the unmasked level nibble of the last report.
  std::uint8_t mask = 0xFF;
  std::uint8_t last_sent = 0;
  // Line settings are only stored, echoed back and recorded; they do not affect the data.
  std::uint32_t baud = 2400;
  std::uint8_t datasize = 8, parity = 1, stopsize = 1, flow = 1;
  std::string dte_out;

  // The terminal connection.
  telnet_parser term_parser;
  std::string term_out;
  std::string far_backlog;

  // Records.
  std::string dte_data;
  std::string far_data;
  std::vector<sim_event> events;

  // The scripted caller.
  struct rule {
    std::string expect;
    std::string reply;
    bool hang_up = false;
  };
  std::deque<rule> rules;
  // Position in far_data just after the last match; the next rule is searched from here, so rules
  // match in order, each after the one before.
  std::size_t far_seen = 0;
  std::deque<rule> due;  // matched, to run once the modem call returns

  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count();
  }

  void record(std::string kind, std::string detail) {
    // dte_data.size() ties the event to a position in the DTE's byte stream.
    sim_event ev{now(), std::move(kind), std::move(detail), dte_data.size()};
    // printer runs with m held, on whichever thread records, so it must not call server methods
    // that take m.
    if (printer) printer(ev);
    events.push_back(std::move(ev));
  }

  void tell_person(std::string_view text) {
    // Notices go only to the terminal, and are discarded by flush when no terminal is connected.
    if (!options.terminal) return;
    std::string s = "\r\n*** modemsim: ";
    s += text;
    s += "\r\n";
    term_out += s;
  }

  // ---- modem_output ----
  void to_dte(std::string_view bytes) override {
    byte_vector out;
    // Escaped for Telnet according to whether we send binary.
    telnet_escape(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                  we_send_binary, out);
    dte_out += as_string(out);
  }

  void modem_state(std::uint8_t value) override {
    const std::uint8_t levels = value & 0xF0;
    // Example: value 0xB8 (DCD, DSR and CTS up, DDCD set) with last_sent 0x30 and mask 0xFF is
    // sent, since DCD changed; with mask 0x30 neither the DCD change nor the DDCD bit survives the
    // mask and nothing is sent.
    const bool level_change = ((levels ^ last_sent) & mask & 0xF0) != 0;
    const bool delta = (value & mask & 0x0F) != 0;
    if (com_port && (level_change || delta)) notify(value);
  }

  void notify(std::uint8_t value) {
    last_sent = value & 0xF0;
    // The DTE sees only the bits its mask allows.
    dte_out += as_string(com_port_command(
        com_port::notify_modemstate + com_port::server_offset,
        {static_cast<std::uint8_t>(value & mask)}));
  }

  void to_far_end(std::string_view bytes) override {
    // far_data records every far-end byte whether or not a terminal is in use.
    far_data += bytes;
    if (options.terminal) {
      byte_vector out;
      if (options.terminal_raw) {
        // Raw mode passes bytes as they are; otherwise they are escaped as binary Telnet data.
        out.assign(bytes.begin(), bytes.end());
      } else {
        telnet_escape(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), true, out);
      }
      if (term >= 0) {
        term_out += as_string(out);
      } else if (far_backlog.size() < kFarEndBacklog) {
        far_backlog += as_string(out);
      }
    }
    while (!rules.empty()) {
      const auto at = far_data.find(rules.front().expect, far_seen);
      if (at == std::string::npos) break;
      far_seen = at + rules.front().expect.size();
      // Matched rules are only queued here, since this runs inside the modem's from_dte; run_due
      // executes them once that call returns.
      due.push_back(std::move(rules.front()));
      rules.pop_front();
    }
  }

  void call_event(std::string_view kind, std::string_view detail) override {
    record(std::string(kind), std::string(detail));
    if (kind == "hang-up") tell_person("the board hung up; stay connected to be called back.");
    if (kind == "dial") tell_person("the board dials " + std::string(detail) + " ...");
    if (kind == "connect") tell_person("CONNECT: you are on line with the board.");
    if (kind == "busy" || kind == "voice" || kind == "no-carrier" || kind == "no-answer") {
      tell_person("the board's call ends with " + std::string(detail) + " (the chosen outcome).");
    }
  }

  // Runs the scripted caller's matched rules; they may match more.
  void run_due() {
    // Rules run in match order; a reply reaches the DTE only while the modem is on line.
    while (!due.empty()) {
      rule r = std::move(due.front());
      due.pop_front();
      if (r.hang_up) {
        modem.far_end_hangs_up(now());
      } else {
        modem.from_far_end(r.reply);
      }
    }
  }

  // ---- the DTE's Telnet ----
  void dte_negotiation(std::uint8_t verb, std::uint8_t option) {
    auto answer = [this](std::uint8_t v, std::uint8_t o) { dte_out += as_string(telnet_negotiation(v, o)); };
    if (verb == telnet::will) {
      if (option == telnet::opt_com_port) {
        // Accepted only once, so a repeated WILL gets no second DO.
        if (!com_port) {
          answer(telnet::do_, option);
          com_port = true;
          // The state at once: a client may read carrier before it asks
          // for reports or polls.
          notify(modem.status());
        }
      } else if (option == telnet::opt_binary) {
        // A WILL that answers our DO is not answered again; an unasked one is acknowledged. Either
        // way the DTE now sends binary.
        if (!dte_sends_binary && !offered_they_binary) answer(telnet::do_, option);
        offered_they_binary = false;
        dte_sends_binary = true;
        dte_parser.set_peer_binary(true);
      } else {
        // Any other option the DTE offers is refused.
        answer(telnet::dont, option);
      }
    } else if (verb == telnet::do_) {
      if (option == telnet::opt_binary) {
        if (!we_send_binary && !offered_we_binary) answer(telnet::will, option);
        offered_we_binary = false;
        we_send_binary = true;
      } else {
        // Any other option asked of us is refused.
        answer(telnet::wont, option);
      }
    } else if (verb == telnet::wont) {
      // A WONT after our DO is a refusal; otherwise the DTE stops sending binary and DONT
      // acknowledges it.
      if (option == telnet::opt_binary && offered_they_binary) {
        offered_they_binary = false;  // our offer refused
      } else if (option == telnet::opt_binary && dte_sends_binary) {
        dte_sends_binary = false;
        dte_parser.set_peer_binary(false);
        answer(telnet::dont, option);
      }
      // WONT COM-PORT stops status reports.
      if (option == telnet::opt_com_port) com_port = false;
    } else if (verb == telnet::dont) {
      // A DONT after our WILL is a refusal; otherwise we stop sending binary and acknowledge with
      // WONT.
      if (option == telnet::opt_binary && offered_we_binary) {
        offered_we_binary = false;
      } else if (option == telnet::opt_binary && we_send_binary) {
        we_send_binary = false;
        answer(telnet::wont, option);
      }
    }
  }

  void reply(std::uint8_t command, const byte_vector& value) {
    // server_offset turns the command into its server-side number for the reply.
    dte_out += as_string(com_port_command(command + com_port::server_offset, value));
  }

  void dte_subnegotiation(const byte_vector& p) {
    // An empty payload carries no command and is ignored.
    if (p.empty()) return;
    const std::uint8_t cmd = p[0];
    const byte_vector v(p.begin() + 1, p.end());
    const std::uint8_t v0 = v.empty() ? 0 : v[0];
    switch (cmd) {
      case com_port::signature:
        reply(cmd, {'m', 'o', 'd', 'e', 'm', 's', 'i', 'm'});
        break;
      case com_port::set_baudrate:
        if (v.size() == 4) {
          // Four bytes, big-endian: 00 00 25 80 gives 9600. Zero asks for the current rate, and
          // the reply always carries the rate in force.
          const std::uint32_t r = (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) |
                                  (std::uint32_t{v[2]} << 8) | v[3];
          if (r != 0) baud = r;
          record("set-baudrate", std::to_string(baud));
        }
        reply(cmd, {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
                    static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
        break;
      case com_port::set_datasize:
        // Out-of-range values leave the setting as it is; the reply reports the value in force.
        if (v0 >= 5 && v0 <= 8) datasize = v0;
        record("set-datasize", std::to_string(datasize));
        reply(cmd, {datasize});
        break;
      case com_port::set_parity:
        if (v0 >= 1 && v0 <= 5) parity = v0;
        record("set-parity", std::to_string(parity));
        reply(cmd, {parity});
        break;
      case com_port::set_stopsize:
        if (v0 >= 1 && v0 <= 3) stopsize = v0;
        record("set-stopsize", std::to_string(stopsize));
        reply(cmd, {stopsize});
        break;
      case com_port::set_control:
        record("set-control", std::to_string(v0));
        // A DTR change goes to the modem, where dropping it hangs up.
        if (v0 == com_port::control_dtr_on || v0 == com_port::control_dtr_off) {
          modem.set_dtr(v0 == com_port::control_dtr_on, now());
          reply(cmd, {v0});
        } else if (v0 == 7) {  // ask for DTR
          // Answers 8 when DTR is up and 9 when it is down.
          reply(cmd, {static_cast<std::uint8_t>(modem.dtr() ? 8 : 9)});
        } else if (v0 >= 1 && v0 <= 3) {
          flow = v0;
          reply(cmd, {v0});
        } else if (v0 == 0) {
          reply(cmd, {flow});
        } else {
          reply(cmd, {v0});
        }
        break;
      case com_port::notify_modemstate:  // a poll
        // A poll is answered with the current status.
        notify(modem.status());
        break;
      case com_port::set_linestate_mask:
        // The line-state mask and purge requests are acknowledged and otherwise ignored.
        reply(cmd, {v0});
        break;
      case com_port::set_modemstate_mask:
        // The status is resent so the DTE sees the levels under the new mask.
        mask = v0;
        reply(cmd, {v0});
        notify(modem.status());
        break;
      case com_port::purge_data:
        reply(cmd, {v0});
        break;
      default:
        break;
    }
  }

  void from_dte(const std::uint8_t* bytes, std::size_t n) {
    std::vector<telnet_event> evs;
    dte_parser.feed(bytes, n, evs);
    for (const auto& ev : evs) {
      switch (ev.what) {
        case telnet_event::kind::data: {
          const std::string data = as_string(ev.bytes);
          // Data is recorded before the modem sees it; run_due follows each chunk so replies to
          // text just forwarded go out at once.
          dte_data += data;
          modem.from_dte(data, now());
          run_due();
          break;
        }
        case telnet_event::kind::negotiation:
          dte_negotiation(ev.verb, ev.option);
          break;
        case telnet_event::kind::subnegotiation:
          // Subnegotiations for other options are ignored.
          if (ev.option == telnet::opt_com_port) dte_subnegotiation(ev.bytes);
          break;
        case telnet_event::kind::command:
          break;
      }
    }
  }

  void from_terminal(const std::uint8_t* bytes, std::size_t n) {
    if (options.terminal_raw) {
      // In raw mode the bytes go to the modem with no Telnet parsing at all.
      modem.from_far_end(std::string(reinterpret_cast<const char*>(bytes), n));
      return;
    }
    std::vector<telnet_event> evs;
    term_parser.feed(bytes, n, evs);
    for (const auto& ev : evs) {
      if (ev.what == telnet_event::kind::data) {
        modem.from_far_end(as_string(ev.bytes));
      } else if (ev.what == telnet_event::kind::negotiation) {
        // Only ECHO and SGA, which we offered, are wanted.
        const bool ours = ev.option == telnet::opt_echo || ev.option == telnet::opt_sga;
        // DO is refused for anything but ECHO and SGA, and every WILL is refused.
        if (ev.verb == telnet::do_ && !ours) term_out += as_string(telnet_negotiation(telnet::wont, ev.option));
        if (ev.verb == telnet::will) term_out += as_string(telnet_negotiation(telnet::dont, ev.option));
      }
    }
  }

  void new_dte(int fd) {
    // A second DTE is closed at once.
    if (dte >= 0) {  // one DTE at a time, as one serial port
      ::close(fd);
      return;
    }
    dte = fd;
    // Telnet and COM-PORT state start over for each new client.
    dte_parser = telnet_parser{};
    com_port = dte_sends_binary = we_send_binary = false;
    mask = 0xFF;
    last_sent = 0;
    record("dte-connect", "");
    // A new client opens the port afresh: DTR is up, as opening a serial
    // port raises it, whatever the previous client left.
    modem.set_dtr(true, now());
    // Binary both ways, so that CR and NUL pass as they are.
    dte_out += as_string(telnet_negotiation(telnet::will, telnet::opt_binary));
    dte_out += as_string(telnet_negotiation(telnet::do_, telnet::opt_binary));
    // Marks both offers as pending so the client's DO and WILL answers are not answered again.
    offered_we_binary = offered_they_binary = true;
  }

  void new_terminal(int fd) {
    // A second terminal is closed at once.
    if (term >= 0) {
      ::close(fd);
      return;
    }
    term = fd;
    term_parser = telnet_parser{};
    if (!options.terminal_raw) {
      // WILL ECHO and WILL SGA make a Telnet client stop echoing locally and send characters as
      // typed.
      for (auto o : {telnet::opt_echo, telnet::opt_sga}) term_out += as_string(telnet_negotiation(telnet::will, o));
    }
    term_out += "\r\n*** modemsim: you are the caller's terminal. ";
    term_out += modem.online() ? "You are on line with the board.\r\n"
                               : "The line is idle; wait for the board to call.\r\n";
    // Far-end output buffered before the terminal came follows the greeting.
    term_out += far_backlog;
    far_backlog.clear();
  }

  void flush() {
    // Output for a socket that is not connected is discarded.
    if (!dte_out.empty()) {
      if (dte >= 0) send_all(dte, dte_out);
      dte_out.clear();
    }
    if (!term_out.empty()) {
      if (term >= 0) send_all(term, term_out);
      term_out.clear();
    }
  }

  void loop() {
    std::array<std::uint8_t, 4096> buf;
    for (;;) {
      // -1 makes poll wait until a socket or the wake pipe is ready when no modem deadline is
      // pending.
      int timeout = -1;
      {
        std::lock_guard<std::mutex> g(m);
        if (stopping) return;
        // advance runs before the deadline is read, so work that is due is done and the next
        // deadline reflects it.
        modem.advance(now());
        run_due();
        flush();
        if (auto d = modem.next_deadline()) {
          const std::int64_t wait = *d - now();
          // An overdue deadline gives a timeout of 0.
          timeout = wait < 0 ? 0 : static_cast<int>(wait);
        }
      }
      // Notified after every pass, with m released, so wait_for predicates are rechecked.
      changed.notify_all();
      // poll ignores negative descriptors, so absent sockets take their slot but never report.
      pollfd p[5] = {{wake[0], POLLIN, 0}, {dte_listen, POLLIN, 0}, {dte, POLLIN, 0},
                     {term_listen, POLLIN, 0}, {term, POLLIN, 0}};
      const int rc = ::poll(p, 5, timeout);
      // Any poll failure other than EINTR ends the thread.
      if (rc < 0 && errno != EINTR) return;
      // A timeout or an interrupted poll goes back to the top, where advance runs the due work.
      if (rc <= 0) continue;
      std::lock_guard<std::mutex> g(m);
      if (p[0].revents) {
        // The pipe is non-blocking, so this drains it until read fails with nothing left.
        while (::read(wake[0], buf.data(), buf.size()) > 0) {
        }
      }
      if (p[1].revents & POLLIN) {
        const int fd = ::accept4(dte_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) new_dte(fd);
      }
      // p[2].fd == dte guards against stale revents: if new_dte set dte in this pass, p[2] still
      // holds the old -1 and its revents are not the new socket's.
      if (dte >= 0 && p[2].fd == dte && p[2].revents) {
        const ssize_t n = ::recv(dte, buf.data(), buf.size(), 0);
        if (n > 0) {
          from_dte(buf.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close_fd(dte);
          record("dte-close", "");
        }
      }
      if (term_listen >= 0 && (p[3].revents & POLLIN)) {
        const int fd = ::accept4(term_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) new_terminal(fd);
      }
      if (term >= 0 && p[4].fd == term && p[4].revents) {
        const ssize_t n = ::recv(term, buf.data(), buf.size(), 0);
        if (n > 0) {
          from_terminal(buf.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close_fd(term);
          record("terminal-close", "");
          // The terminal leaving counts as the caller hanging up.
          modem.far_end_hangs_up(now());
        }
      }
    }
  }

  void wake_loop() {
    const char b = 1;
    // One byte makes poll return; if the pipe is full the write fails with EAGAIN, but the bytes
    // already in it wake the loop anyway.
    while (::write(wake[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
};

server::server(server_options options) : impl_(std::make_unique<impl>(std::move(options))) {}

// Stops the thread and closes every descriptor.
server::~server() { stop(); }

// On failure the error is set and false returned; descriptors opened so far stay open until stop,
// which the destructor calls.
bool server::start(std::string& error) {
  impl& s = *impl_;
  if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // dte_port_ receives the port actually bound, which differs when port 0 was asked for.
  s.dte_listen = listen_loopback(s.options.dte_port, dte_port_, error);
  if (s.dte_listen < 0) return false;
  if (s.options.terminal) {
    s.term_listen = listen_loopback(s.options.terminal_port, terminal_port_, error);
    if (s.term_listen < 0) return false;
  }
  {
    std::lock_guard<std::mutex> g(s.m);
    // begin runs before the thread starts, so the starting line state is in place before any
    // client connects.
    s.modem.begin(s.now());
  }
  // The thread holds a reference to impl, which stop joins before impl can go away.
  s.thread = std::thread([&s] { s.loop(); });
  return true;
}

void server::stop() {
  impl& s = *impl_;
  if (s.thread.joinable()) {
    {
      std::lock_guard<std::mutex> g(s.m);
      // Set under m; the loop checks it at the top of each pass.
      s.stopping = true;
    }
    s.wake_loop();
    s.thread.join();
  }
  // Runs even when no thread was started, so a failed start's descriptors are closed too.
  for (int* fd : {&s.dte, &s.dte_listen, &s.term, &s.term_listen, &s.wake[0], &s.wake[1]}) close_fd(*fd);
}

void server::caller_replies(std::string text, std::string reply) {
  std::lock_guard<std::mutex> g(impl_->m);
  // Rules are checked only when the next far-end byte arrives; since the search starts at
  // far_seen, text sent before the rule was added can still match then.
  impl_->rules.push_back({std::move(text), std::move(reply), false});
}

void server::caller_hangs_up_on(std::string text) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->rules.push_back({std::move(text), {}, true});
}

void server::caller_send(std::string bytes) {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // The bytes reach the DTE only while the modem is on line; the wake makes the loop flush them.
    impl_->modem.from_far_end(bytes);
  }
  impl_->wake_loop();
}

void server::caller_hang_up() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->modem.far_end_hangs_up(impl_->now());
  }
  impl_->wake_loop();
}

void server::ring() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->modem.ring(impl_->now());
  }
  impl_->wake_loop();
}

void server::set_cts(bool on) {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->modem.set_cts(on);
  }
  impl_->wake_loop();
}

std::string server::dte_data() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->dte_data;
}

std::string server::far_end_data() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->far_data;
}

std::vector<sim_event> server::events() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->events;
}

// Dial strings in the order they were dialled.
std::vector<std::string> server::dialled() const {
  std::lock_guard<std::mutex> g(impl_->m);
  std::vector<std::string> out;
  for (const auto& e : impl_->events) {
    if (e.kind == "dial") out.push_back(e.detail);
  }
  return out;
}

bool server::wait_for(const std::function<bool()>& pred, int timeout_ms) {
  std::unique_lock<std::mutex> g(impl_->m);
  // pred runs with m held; the result is true once it holds, false if the timeout passes first.
  // Rechecks come from the loop's notify after each pass.
  return impl_->changed.wait_for(g, std::chrono::milliseconds(timeout_ms), pred);
}

bool server::wait_for_event(std::string_view kind, int timeout_ms, std::size_t nth) {
  // The reference is taken without m but is read only inside the predicate, under m.
  const auto& evs = impl_->events;
  return wait_for(
      [&] {
        std::size_t n = 0;
        for (const auto& e : evs) {
          // nth 0 and 1 both mean the first occurrence; nth 2 needs two.
          if (e.kind == kind && ++n >= nth) return true;
        }
        return false;
      },
      timeout_ms);
}

bool server::wait_for_far_end(std::string_view text, int timeout_ms) {
  const auto& far = impl_->far_data;
  return wait_for([&] { return far.find(text) != std::string::npos; }, timeout_ms);
}

void server::on_event(std::function<void(const sim_event&)> printer) {
  std::lock_guard<std::mutex> g(impl_->m);
  // Replaced under m, so the loop never calls it while it is changing.
  impl_->printer = std::move(printer);
}

}  // namespace dialvet::modemsim
