// modemsim: a Hayes modem on a loopback RFC 2217 port, for rehearsing the
// door's dial-back without a telephone line. See tools/modemsim.md.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "dv_version.h"
#include "tools/modemsim_server.h"

namespace {

// Printed to standard output for --help, and to standard error after a bad argument or outcome.
constexpr std::string_view kUsage =
    "Usage: modemsim [--port N] [--terminal-port N] [--raw-terminal] [--scripted]\n"
    "                [--offline] [--dcd-always] [--outcome KIND[:DELAY_MS[:TEXT]]]...\n"
    "                [--ring-on MS] [--ring-off MS] [--rings N]\n"
    "  KIND: connect, busy, voice, no-carrier, no-answer, no-dialtone; prefix\n"
    "  ring+ to ring after that outcome. One --outcome per dial; the last one\n"
    "  repeats.\n"
    "       modemsim --help | --version\n"
    "A Hayes modem simulator serving RFC 2217 on 127.0.0.1, for rehearsing a\n"
    "dial-back: point DIALVET_COM1 at the rfc2217:// address it prints.\n"
    "See modemsim(1).\n";

// The whole text must be decimal within [0, max]. A sign, an empty string or trailing characters
// fail.
bool parse_number(std::string_view text, int max, int& out) {
  int v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || end != text.data() + text.size() || v < 0 || v > max) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace dialvet::modemsim;
  server_options o;
  // The caller's terminal is on by default, and --scripted turns it off.
  o.terminal = true;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Options that take a value advance `i` only when a value is present, because `&&`
    // short-circuits.
    const bool has_value = i + 1 < args.size();
    int n = 0;
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--version") {
      std::cout << "modemsim " << dialvet::project_version << '\n';
      return 0;
    } else if (a == "--port" && has_value && parse_number(args[++i], 65535, n)) {
      o.dte_port = static_cast<std::uint16_t>(n);
    } else if (a == "--terminal-port" && has_value && parse_number(args[++i], 65535, n)) {
      o.terminal_port = static_cast<std::uint16_t>(n);
    } else if (a == "--raw-terminal") {
      o.terminal_raw = true;
    } else if (a == "--scripted") {
      o.terminal = false;
    } else if (a == "--offline") {
      o.modem.start_online = false;
    } else if (a == "--dcd-always") {
      o.modem.dcd_always = true;
    } else if (a == "--outcome" && has_value) {
      // Outcomes are kept in command-line order, one per dial.
      auto oc = parse_outcome(args[++i]);
      if (!oc) {
        std::cerr << "modemsim: bad outcome '" << args[i] << "'\n" << kUsage;
        return 2;
      }
      o.modem.outcomes.push_back(*oc);
    } else if (a == "--ring-on" && has_value && parse_number(args[++i], 60000, n)) {
      o.modem.ring_on_ms = n;
    } else if (a == "--ring-off" && has_value && parse_number(args[++i], 60000, n)) {
      o.modem.ring_off_ms = n;
    } else if (a == "--rings" && has_value && parse_number(args[++i], 100, n)) {
      o.modem.rings = n;
    } else {
      std::cerr << "modemsim: bad argument '" << a << "'\n" << kUsage;
      return 2;
    }
  }

  // SIGINT and SIGTERM end the simulator; they are taken with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The signals are blocked before the server exists, so threads created later inherit the mask.
  // The signals then stay pending for sigwait and do not kill the process.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  server s(o);
  // Prints seconds with three decimals, so ms 1500 shows as "   1.500". The flush makes each event
  // visible at once when stdout is a pipe.
  s.on_event([](const sim_event& e) {
    std::printf("%8.3f %s%s%s\n", static_cast<double>(e.ms) / 1000.0, e.kind.c_str(),
                e.detail.empty() ? "" : " ", e.detail.c_str());
    std::fflush(stdout);
  });
  std::string error;
  // Start-up failure exits with 1, while bad arguments exit with 2.
  if (!s.start(error)) {
    std::cerr << "modemsim: " << error << "\n";
    return 1;
  }
  // The ports are read back from the server after start, not taken from the options.
  std::printf("modemsim: serial port rfc2217://127.0.0.1:%u\n", s.dte_port());
  if (o.terminal) std::printf("modemsim: caller's terminal: telnet 127.0.0.1 %u\n", s.terminal_port());
  std::fflush(stdout);
  int sig = 0;
  // The main thread blocks here until SIGINT or SIGTERM, then stops the server and exits with 0.
  sigwait(&stop_signals, &sig);
  s.stop();
  return 0;
}
