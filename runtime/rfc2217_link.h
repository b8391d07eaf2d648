// A serial link to a network serial port: a TCP connection speaking Telnet
// with the COM-PORT-OPTION (RFC 2217), as ser2net, terminal servers and the
// modem simulator serve it.
//
// On start the link connects, offers COM-PORT-OPTION and binary mode both
// ways, and once the server accepts, asks for hardware flow control, for
// reports of DCD, RI, CTS and the trailing edge of ring
// (SET-MODEMSTATE-MASK) and for no line-state reports. A receiver thread
// reads the socket, answers the server's negotiations and hands the data to
// the port's sink. DTR is SET-CONTROL 8/9; rate and framing are
// SET-BAUDRATE/DATASIZE/PARITY/STOPSIZE.
//
// A server that never reports the modem state (none within the modem-state
// timeout, even after a poll) is taken to have carrier and CTS up for good:
// such a line cannot tell the door that the caller hung up. A connection the
// server closes reads as carrier and CTS down.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/serial_link.h"

namespace dialvet {

struct rfc2217_address {
  std::string host;
  std::uint16_t port = 0;
};

// "rfc2217://HOST:PORT" with HOST a name, an IPv4 address or [IPv6] and PORT
// 1-65535; nullopt for anything else.
[[nodiscard]] std::optional<rfc2217_address> parse_rfc2217_url(std::string_view url);

struct rfc2217_timeouts {
  int connect_ms = 5000;     // TCP connection
  int negotiate_ms = 5000;   // the server's answer to COM-PORT-OPTION
  int modemstate_ms = 2000;  // the first modem-state report
  int ack_ms = 2000;         // answers to rate and framing
  int drain_ms = 10000;      // output leaving the send queue
};

std::unique_ptr<serial_link> make_rfc2217_link(rfc2217_address address,
                                               rfc2217_timeouts timeouts = {});

}  // namespace dialvet
