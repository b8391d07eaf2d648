// The door's serial port: the receive ring and the port operations the door
// uses, over a serial_link.
//
// The ring keeps the newest bytes: when a received byte would make it full
// (size - 1 bytes held), the oldest byte is dropped. A receiver running
// beside the program fills it; a lock guards the two positions. Every
// transmit and receive operation does nothing (or returns -1) while the port
// is closed. Carrier loss found by check_carrier is handed to the handler the
// console installs (lost_carrier).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/serial_link.h"

namespace dialvet {

class serial_port {
 public:
  explicit serial_port(clock& clk) : clock_(clk) {}
  ~serial_port();
  serial_port(const serial_port&) = delete;
  serial_port& operator=(const serial_port&) = delete;

  void set_carrier_lost_handler(std::function<void()> handler) { on_lost_ = std::move(handler); }

  // 0 opened; 1 failed (no link, ring size 0, or the link does not answer).
  [[nodiscard]] int port_open(std::unique_ptr<serial_link> link, std::size_t ring_size);
  // Closes after the output has left; DTR stays as it is. No-op when closed.
  void port_close();
  // 0 done; 1 no link answering; 2 bad argument or rate outside the table
  // (300, 1200, 2400, 4800, 9600, 19200, 38400): nothing programmed.
  [[nodiscard]] int port_set_line(unsigned port_rate, int even_parity, int data_bits);

  void modem_put_char(std::uint8_t byte);
  void modem_put_string(std::string_view text);
  // Oldest received byte (0-255), or -1 when the ring is empty or closed.
  int modem_get_char();
  // The oldest received byte without taking it, or -1.
  int peek_char();
  int receive_empty();
  void flush_receive();
  int carrier_present();
  void check_carrier();
  int ring_detected();
  // Sets or clears DTR (after the output has left), then waits 9 ticks.
  void set_dtr(int on);

  bool is_open() const { return link_ != nullptr; }
  std::size_t ring_capacity() const { return ring_.size(); }

 private:
  void receive(const std::uint8_t* bytes, std::size_t count);
  void wait_for_cts();

  clock& clock_;
  std::unique_ptr<serial_link> link_;
  std::function<void()> on_lost_;
  std::mutex ring_lock_;
  std::vector<std::uint8_t> ring_;
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
};

}  // namespace dialvet
