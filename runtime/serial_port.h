// The door's serial port: the receive ring and the port operations the door
// uses, over a serial_link (a serial device or a network serial port).
//
// The ring keeps the newest bytes: it holds at most size - 1 bytes, and a
// byte received while it is full drops the oldest. The link's receiver,
// running beside the program, fills it; a lock guards the two positions.
// Every transmit and receive operation does nothing (or returns -1) while
// the port is closed. Carrier loss found by check_carrier is handed to the
// handler the console installs (lost_carrier), which may end the run by
// throwing; the port stays consistent when it does.
//
// Output is written byte by byte, each byte only while the modem shows CTS.
// A wait for CTS is bounded: after cts_wait_limit ticks without CTS the byte
// is dropped and the port counts as stalled; while stalled, bytes are
// dropped at once until CTS returns (so that a dead modem cannot hang the
// door, during a dial-back when carrier loss is ignored included). Output
// has left the port before DTR changes and before the port closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/serial_link.h"

namespace dialvet {

class serial_port {
 public:
  // About 30 seconds.
  static constexpr std::uint64_t cts_wait_limit = 546;

  explicit serial_port(clock& clk) : clock_(clk) {}
  ~serial_port();
  serial_port(const serial_port&) = delete;
  serial_port& operator=(const serial_port&) = delete;

  void set_carrier_lost_handler(std::function<void()> handler) { on_lost_ = std::move(handler); }

  // 0 opened; 1 failed (no link, ring size below 2, or the link does not
  // answer). After a failure open_failure() says why, when the link knows.
  [[nodiscard]] int port_open(std::unique_ptr<serial_link> link, std::size_t ring_size);
  const std::string& open_failure() const { return open_failure_; }
  // Closes after the output has left; DTR stays as it is. No-op when closed.
  void port_close();
  // 0 done; 1 no link answering; 2 bad argument or rate outside the table
  // (300, 1200, 2400, 4800, 9600, 19200, 38400): nothing programmed.
  [[nodiscard]] int port_set_line(unsigned port_rate, int even_parity, int data_bits);

  // Command mode: the modem is off line and takes text as commands.
  void set_command_mode(bool on) { command_mode_ = on; }
  bool command_mode() const { return command_mode_; }
  // Sends a modem command whatever the carrier and the mode (CTS still
  // waited for), after one carrier check like any output (the dialer's
  // caller ignores carrier loss).
  void send_command(std::string_view text);
  // False when the line has no carrier detect (carrier_present is then
  // always 1); true while closed.
  bool reports_carrier() const { return link_ == nullptr || link_->reports_carrier(); }

  void modem_put_char(std::uint8_t byte);
  // One carrier check before the first byte, then each byte as
  // modem_put_char sends it.
  void modem_put_string(std::string_view text);
  // Oldest received byte (0-255), or -1 when the ring is empty or closed.
  int modem_get_char();
  // The oldest received byte without taking it, or -1.
  int peek_char();
  int receive_empty();
  void flush_receive();
  int carrier_present();
  void check_carrier();
  // 1 when RI is on or a ring has ended since the last call.
  int ring_detected();
  // Sets or clears DTR (after the output has left), then waits 9 ticks.
  void set_dtr(int on);

  // The modem status bits (modem_status::*) as the link reports them now;
  // 0 while closed. A trailing edge of ring read here is still reported by
  // ring_detected.
  std::uint8_t status_bits();

  bool is_open() const { return link_ != nullptr; }
  std::size_t ring_capacity() const { return ring_.size(); }

 private:
  void receive(const std::uint8_t* bytes, std::size_t count);
  std::uint8_t read_status();
  bool wait_for_cts();
  void send_byte(std::uint8_t byte);
  bool modem_listens();

  clock& clock_;
  std::unique_ptr<serial_link> link_;
  std::function<void()> on_lost_;
  std::mutex ring_lock_;
  std::vector<std::uint8_t> ring_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  bool trailing_ring_ = false;  // seen in a status read, not yet reported
  bool stalled_ = false;        // a CTS wait ran out; CTS has not returned
  bool command_mode_ = false;
  std::string open_failure_;
};

}  // namespace dialvet
