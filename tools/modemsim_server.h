// modemsim's server: a hayes_modem served as an RFC 2217 network serial
// port on a loopback TCP port, with its far end either a scripted caller
// (driven through this class, for tests) or a person at a terminal on a
// second loopback port (telnet or nc).
//
// One thread runs the sockets and the modem's timers; every public member
// may be called from any thread. Everything the DTE sent, everything the far
// end received and every call event are recorded for tests to examine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/modemsim_modem.h"

namespace dialvet::modemsim {

struct server_options {
  modem_settings modem;
  std::uint16_t dte_port = 0;       // 0: any free port
  bool terminal = false;            // a person at a terminal is the far end
  std::uint16_t terminal_port = 0;  // 0: any free port
  bool terminal_raw = false;        // no Telnet negotiation toward the terminal
};

struct sim_event {
  std::int64_t ms = 0;        // since the server started
  std::string kind;           // modem_output::call_event kinds, "dtr-on", "dtr-off",
                              // "set-baudrate", "set-datasize", "set-parity",
                              // "set-stopsize", "set-control", "dte-connect", "dte-close"
  std::string detail;
  std::size_t dte_bytes = 0;  // data bytes the DTE had sent before the event
};

class server {
 public:
  explicit server(server_options options);
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Binds the ports on 127.0.0.1 and starts the thread. False (with a
  // message in error) when a port cannot be bound.
  [[nodiscard]] bool start(std::string& error);
  void stop();
  std::uint16_t dte_port() const { return dte_port_; }
  std::uint16_t terminal_port() const { return terminal_port_; }

  // The scripted caller: when the far end has received `text` (after the
  // previous rule's match), it sends `reply`, or hangs up.
  void caller_replies(std::string text, std::string reply);
  void caller_hangs_up_on(std::string text);
  void caller_send(std::string bytes);
  void caller_hang_up();
  // An incoming call rings the modem.
  void ring();
  // The modem raises or lowers CTS.
  void set_cts(bool on);

  std::string dte_data() const;       // data bytes the DTE sent, unescaped
  std::string far_end_data() const;   // bytes the far end received
  std::vector<sim_event> events() const;
  std::vector<std::string> dialled() const;  // dial strings, in order
  // Waits until pred holds (checked under the server's lock after every
  // change), at most timeout_ms. pred must not call the server.
  bool wait_for(const std::function<bool()>& pred, int timeout_ms);
  // Waits for the nth event of a kind (1-based).
  bool wait_for_event(std::string_view kind, int timeout_ms, std::size_t nth = 1);
  bool wait_for_far_end(std::string_view text, int timeout_ms);

  // Called (on the server's thread) for each event: modemsim prints them.
  void on_event(std::function<void(const sim_event&)> printer);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
  std::uint16_t dte_port_ = 0;
  std::uint16_t terminal_port_ = 0;
};

}  // namespace dialvet::modemsim
