// The serial links the door can use, chosen by the environment.
#pragma once

#include <string_view>

#include "runtime/serial_link.h"

namespace dialvet {

// The environment variable naming COM port `port_index` (0: DIALVET_COM1,
// 1: DIALVET_COM2) and its default device; empty for any other port.
std::string_view port_variable(int port_index);
std::string_view default_device(int port_index);

// The link a connection text names: "rfc2217://host:port" gives a network
// serial port, anything else a serial device path. nullptr for an empty
// text or a malformed rfc2217 address.
std::unique_ptr<serial_link> make_link(std::string_view connection);

// DIALVET_COM1 (default /dev/ttyS0) and DIALVET_COM2 (default /dev/ttyS1):
// a serial device path or rfc2217://host:port. Any other port: nullptr.
serial_link_factory make_link_factory_from_env();

}  // namespace dialvet
