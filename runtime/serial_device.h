// A serial link to a serial device (a tty such as /dev/ttyS0 or
// /dev/ttyUSB0) through termios and the modem-control ioctls.
//
// start() opens the device and puts it in raw mode (no input or output
// processing, no echo, no signals, one byte at a time), with CLOCAL set so
// that the kernel does not act on carrier loss (the door watches carrier
// itself), HUPCL cleared so that closing leaves DTR raised, CRTSCTS for CTS
// flow control on output, and CREAD. The rate, character size, parity and
// stop bits stay as the BBS left them until set_line(). A receiver thread
// reads the device and hands the bytes to the port's sink.
//
// Modem status comes from TIOCMGET (DCD, RI, CTS); the trailing edge of a
// ring from the driver's ring counter (TIOCGICOUNT) where it keeps one. A
// device without modem-control lines (TIOCMGET unsupported, as on a
// pseudo-terminal) reports carrier and CTS up for good.
//
// With a lock directory, start() first takes the device's UUCP lock there
// (serial_lock.h) and stop() gives it back. The standard-input link uses
// the terminal on descriptor 0 (the caller's line a getty handed over),
// locked under its own name, and puts its modes back at stop().
#pragma once

#include <memory>
#include <string>

#include <termios.h>

#include "runtime/serial_link.h"

namespace dialvet {

// lock_dir empty: no lock file.
std::unique_ptr<serial_link> make_serial_device_link(std::string path, std::string lock_dir = {});
std::unique_ptr<serial_link> make_stdin_link(std::string lock_dir = {});

// The termios speed for one of the door's rates (300 ... 38400); B0 for any
// other rate.
speed_t termios_speed(unsigned rate);

}  // namespace dialvet
