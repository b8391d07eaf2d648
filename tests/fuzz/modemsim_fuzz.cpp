// libFuzzer target: modemsim's side: the Telnet stream from the DTE (its
// data goes to the simulated modem's command interpreter), and the outcome
// scripts given on its command line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/rfc2217_telnet.h"
#include "tools/modemsim_modem.h"

namespace {

// Every output callback drops its arguments, so the run exercises only the modem's own state
// handling, never anything it sends.
class sink final : public dialvet::modemsim::modem_output {
 public:
  void to_dte(std::string_view) override {}
  void modem_state(std::uint8_t) override {}
  void to_far_end(std::string_view) override {}
  void call_event(std::string_view, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dialvet::modemsim::modem_settings settings;
  // Only the input's first line is tried as an outcome script. With no newline, find gives npos
  // and substr takes the whole input. A script that fails to parse leaves the outcome list empty.
  if (auto o = dialvet::modemsim::parse_outcome(text.substr(0, text.find('\n')))) {
    settings.outcomes.push_back(*o);
  }
  sink out;
  dialvet::modemsim::hayes_modem modem(settings, out);
  std::int64_t now = 0;
  modem.begin(now);
  dialvet::telnet_parser parser;
  std::vector<dialvet::telnet_event> events;
  // The whole input, first line included, goes to the Telnet parser in 16-byte pieces, and each
  // piece moves the virtual clock 250 ms.
  for (std::size_t at = 0; at < size; at += 16) {
    events.clear();
    parser.feed(data + at, std::min<std::size_t>(16, size - at), events);
    for (const dialvet::telnet_event& ev : events) {
      if (ev.what == dialvet::telnet_event::kind::data) {
        modem.from_dte(std::string_view(reinterpret_cast<const char*>(ev.bytes.data()),
                                        ev.bytes.size()),
                       now);
      } else if (ev.what == dialvet::telnet_event::kind::negotiation) {
        parser.set_peer_binary(ev.verb == 251);
      } else if (ev.what == dialvet::telnet_event::kind::subnegotiation && !ev.bytes.empty()) {
        // An even first subnegotiation byte passes true to set_dtr, an odd one false.
        modem.set_dtr(ev.bytes[0] % 2 == 0, now);
      }
    }
    now += 250;
    modem.advance(now);
    // The first byte of each piece also acts as a trigger after the clock moves: 'R' rings, 'H'
    // hangs up the far end.
    if (data[at] == 'R') modem.ring(now);
    if (data[at] == 'H') modem.far_end_hangs_up(now);
  }
  // Pending deadlines are then run out, at most 200 of them, so a modem that keeps setting new
  // ones cannot loop forever.
  for (int i = 0; i < 200 && modem.next_deadline(); ++i) modem.advance(*modem.next_deadline());
  return 0;
}
