// The serial links the door can use, chosen by the environment.
//
// A connection text is one of
//   /dev/ttyS0                a serial device (its UUCP lock is taken)
//   rfc2217://HOST:PORT       a network serial port (ser2net, a terminal server)
//   stdin                     the terminal on the door's standard input: the
//                             caller's line as a getty hands it to the BBS
// optionally followed by "?nocarrier" for a line without carrier detect
// (a three-wire cable, an adapter without DCD, a server that reports no
// carrier): its carrier counts as up for good, and the dialer goes by the
// modem's CONNECT.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/serial_link.h"

namespace dialvet {

// The environment variable naming COM port `port_index` (0: DIALVET_COM1,
// 1: DIALVET_COM2) and its default device; empty for any other port.
std::string_view port_variable(int port_index);
std::string_view default_device(int port_index);

// A connection text taken apart.
struct port_connection {
  enum class kind { device, rfc2217, standard_input } type = kind::device;
  std::string target;       // device path or rfc2217 URL, without options
  bool no_carrier = false;  // "?nocarrier"
};

// nullopt (with `error` set) for an empty text, an unknown option or a
// malformed rfc2217 address.
std::optional<port_connection> parse_connection(std::string_view connection, std::string& error);

// The link a connection text names; device links take their UUCP lock in
// lock_dir (none when empty). nullptr for a text parse_connection refuses.
std::unique_ptr<serial_link> make_link(std::string_view connection,
                                       const std::string& lock_dir = {});

// A link that never starts, failing with `reason`.
std::unique_ptr<serial_link> make_failed_link(std::string reason);

// DIALVET_COM1 (default /dev/ttyS0) and DIALVET_COM2 (default /dev/ttyS1),
// device locks in DIALVET_LOCK_DIR (default /var/lock). A text that cannot
// be used gives a link that fails with the reason; any other port: nullptr.
serial_link_factory make_link_factory_from_env();

// The connection text for a port from the environment (its default when
// the variable is unset or empty).
std::string connection_from_env(int port_index);

// True when DIALVET_COM1 or DIALVET_COM2 names the standard input: the
// door's standard input is then the caller's line, never the sysop's
// keyboard.
bool standard_input_is_a_port();

}  // namespace dialvet
