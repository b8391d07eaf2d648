// The serial links the door can use, chosen by the environment.
#pragma once

#include "runtime/serial_link.h"

namespace dialvet {

// DIALVET_COM1 (default /dev/ttyS0) and DIALVET_COM2 (default /dev/ttyS1):
// a serial device path or rfc2217://host:port. Any other port: nullptr.
serial_link_factory make_link_factory_from_env();

}  // namespace dialvet
