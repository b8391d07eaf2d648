// A connection to the modem: a serial device or a network serial port.
//
// The link moves bytes and modem-control state; the receive ring and the
// door's port operations sit above it (serial_port.h). A link delivers what
// it receives to a sink that the port installs; a real link does so from a
// receiver thread of its own, a test link from the test's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dialvet {

// Modem status bits, as the UART's modem status register has them.
namespace modem_status {
inline constexpr std::uint8_t trailing_ring = 0x04;
inline constexpr std::uint8_t cts = 0x10;
inline constexpr std::uint8_t ring = 0x40;
inline constexpr std::uint8_t dcd = 0x80;
}  // namespace modem_status

class serial_link {
 public:
  using receive_sink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

  virtual ~serial_link() = default;

  // Starts receiving into sink. Returns false when the link cannot be used
  // (device missing, server not answering): "no UART answering".
  [[nodiscard]] virtual bool start(receive_sink sink) = 0;
  // Stops receiving after every written byte has left; leaves DTR as it is.
  virtual void stop() = 0;
  // Programs rate and framing. Returns false when the link refuses them.
  [[nodiscard]] virtual bool set_line(unsigned rate, int data_bits, bool even_parity) = 0;
  // Sends bytes, waiting while CTS is low. Returns when they are handed on.
  virtual void write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Waits until every written byte has left the port.
  virtual void drain() = 0;
  // Raises or drops DTR (after draining output).
  virtual void set_dtr(bool on) = 0;
  // The modem status bits (modem_status::*).
  virtual std::uint8_t status() = 0;
  // Why start() failed, naming the device or address (the system's error
  // text, the resolver's answer, the process holding the line); empty when
  // nothing is known.
  virtual std::string failure() const { return {}; }
  // False for a line set up as having no carrier detect: its status shows
  // carrier up for good, and the dialer goes by the modem's result words.
  virtual bool reports_carrier() const { return true; }
  // True once the connection is gone for good (the server closed it).
  virtual bool gone() const { return false; }
};

// The link for COM port `port_index` (0 = COM1, 1 = COM2), chosen by the
// environment (DIALVET_COM1 / DIALVET_COM2: a device path or
// rfc2217://host:port). nullptr for any other port.
using serial_link_factory = std::function<std::unique_ptr<serial_link>(int port_index)>;

}  // namespace dialvet
