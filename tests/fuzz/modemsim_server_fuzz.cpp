// libFuzzer target: modemsim's RFC 2217 server side as the door's serial
// layer reaches it: each input is sent by a new DTE connection on the
// loopback port, which then closes; the target waits until the simulator
// has seen the close, so that the input is processed before the next one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/modemsim_server.h"

namespace {

dialvet::modemsim::server_options options() {
  dialvet::modemsim::server_options o;
  o.modem.outcomes.push_back({dialvet::modemsim::outcome_kind::connect, 0, "", false});
  return o;
}

dialvet::modemsim::server& simulator() {
  static dialvet::modemsim::server s(options());
  static const bool started = [] {
    std::string error;
    return s.start(error);
  }();
  (void)started;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::size_t closes = 0;
  dialvet::modemsim::server& s = simulator();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(s.dte_port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  (void)s.wait_for_event("dte-close", 5000, ++closes);
  return 0;
}
