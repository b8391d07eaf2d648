// libFuzzer target: the door's side of an RFC 2217 connection: whatever a
// network serial port sends, in pieces of the sizes the first bytes choose.
#include <cstddef>
#include <cstdint>

#include "runtime/rfc2217_link.h"
#include "runtime/rfc2217_telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dialvet::rfc2217_client client;
  dialvet::byte_vector got, reply, out;
  (void)client.opening();
  std::size_t at = 0;
  std::size_t piece = size > 0 ? 1 + data[0] % 17 : 1;
  while (at < size) {
    const std::size_t n = std::min(piece, size - at);
    client.receive(data + at, n, got, reply);
    at += n;
    piece = 1 + (piece * 7 + 3) % 23;
    if (client.accepted()) (void)client.after_accept();
    (void)client.take_trailing_ring();
  }
  client.encode_data(data, size, out);
  (void)dialvet::parse_rfc2217_url(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
