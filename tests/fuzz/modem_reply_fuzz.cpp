// libFuzzer target: the modem's replies as the dialer reads them from the
// receive ring (read_modem_reply) and looks for its result words in them.
// The first line of the input is a pattern for the word search; the rest
// arrives from the modem.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "door/dialer.h"
#include "tests/support/door_harness.h"
#include "tests/support/fake_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A harness per input: its virtual clock limits the time one run may take.
  dialvet::testing::door_harness h;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = text.find('\n');
  const std::string_view pattern = text.substr(0, cut == std::string_view::npos ? 0 : cut);
  const std::string_view arriving = cut == std::string_view::npos ? text : text.substr(cut + 1);
  dialvet::door_context& ctx = h.make_context();
  if (ctx.port.port_open(std::make_unique<dialvet::testing::fake_link>(h.caller_line), 1200) != 0) {
    return 0;
  }
  h.caller.feed(arriving);
  dialvet::modem_reply reply;
  for (int i = 0; i < 64 && dialvet::read_modem_reply(ctx, reply) == 1; ++i) {
    (void)dialvet::find_text_nocase(pattern, reply.view());
    for (std::string_view word : {"CONNECT", "BUSY", "NO CARRIER", "VOICE", "OK"}) {
      (void)dialvet::find_text_nocase(word, reply.view());
    }
  }
  ctx.port.port_close();
  return 0;
}
