/*
 * Simulates a Hayes modem as a state machine driven entirely by calls: from_dte feeds DTE bytes,
 * which are parsed as AT command lines in command mode or, on line, forwarded to the far end while
 * the escape sequence is watched for. from_far_end, ring, set_dtr and far_end_hangs_up bring in
 * the other side's events. Nothing waits: a dial, a pending escape and ringing each store a due
 * time, and the owner must call advance with the current time, using next_deadline to learn when.
 * Every output goes through the modem_output given at construction, and the DCD and RI levels
 * change only through set_lines, which reports each change with its delta bits.
 */
#include "tools/modemsim_modem.h"

#include <charconv>
#include <cstdio>

namespace dialvet::modemsim {
namespace {

// Longest command accepted, counted from the AT on; command_byte buffers 8 more characters so an
// overlong line still reaches command_line and is answered with ERROR rather than cut down to
// something that looks valid.
constexpr std::size_t kMaxLine = 60;

// ASCII-only case folding, so "at&c0" and "AT&C0" parse alike.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view default_result(outcome_kind kind) {
  switch (kind) {
    case outcome_kind::connect: return "CONNECT 2400";
    case outcome_kind::busy: return "BUSY";
    case outcome_kind::voice: return "VOICE";
    case outcome_kind::no_carrier: return "NO CARRIER";
    case outcome_kind::no_answer: return "NO ANSWER";
    case outcome_kind::no_dialtone: return "NO DIALTONE";
  }
  // Reached only for a value outside the enum's listed kinds.
  return "ERROR";
}

// Example: "ring+busy:1500:LINE BUSY" gives ring_after, kind busy, 1500 ms and the text "LINE
// BUSY"; "connect" alone keeps the 500 ms default and the kind's usual text.
std::optional<dial_outcome> parse_outcome(std::string_view text) {
  dial_outcome o;
  if (text.substr(0, 5) == "ring+") {
    o.ring_after = true;
    text.remove_prefix(5);
  }
  const auto colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  if (kind == "connect") o.kind = outcome_kind::connect;
  else if (kind == "busy") o.kind = outcome_kind::busy;
  else if (kind == "voice") o.kind = outcome_kind::voice;
  else if (kind == "no-carrier") o.kind = outcome_kind::no_carrier;
  else if (kind == "no-answer") o.kind = outcome_kind::no_answer;
  else if (kind == "no-dialtone") o.kind = outcome_kind::no_dialtone;
  else return std::nullopt;
  if (colon == std::string_view::npos) return o;
  std::string_view rest = text.substr(colon + 1);
  const auto colon2 = rest.find(':');
  const std::string_view delay = rest.substr(0, colon2);
  int ms = 0;
  const auto [end, ec] = std::from_chars(delay.data(), delay.data() + delay.size(), ms);
  // The delay must be all digits and within 0..600000 ms, so "connect:" (empty delay), "busy:12x"
  // and "busy:-5" all fail.
  if (ec != std::errc{} || end != delay.data() + delay.size() || ms < 0 || ms > 600000) {
    return std::nullopt;
  }
  o.delay_ms = ms;
  // Everything after the second colon is the text, colons included.
  if (colon2 != std::string_view::npos) o.result = std::string(rest.substr(colon2 + 1));
  return o;
}

hayes_modem::hayes_modem(modem_settings settings, modem_output& out)
    : settings_(std::move(settings)), out_(out), dcd_always_(settings_.dcd_always) {
  // S2 (escape character) and S12 (guard time, 50 fiftieths = 1000 ms) get their usual values;
  // every other register, S0 included, starts at 0, so auto-answer is off.
  s_[2] = '+';
  s_[12] = 50;
}

void hayes_modem::begin(std::int64_t) {
  // With start_online the modem acts as if a call is already up and raises DCD; otherwise DCD is
  // up only under &C0. RI starts low either way.
  if (settings_.start_online) {
    state_ = state::online;
    off_hook_ = true;
  }
  set_lines(online() || dcd_always_, false);
}

std::uint8_t hayes_modem::status() const {
  // DSR is always reported high; CTS follows set_cts and DCD and RI follow set_lines. Only level
  // bits are returned; callers add delta bits.
  std::uint8_t s = msr::dsr;
  if (cts_) s |= msr::cts;
  if (dcd_) s |= msr::dcd;
  if (ri_) s |= msr::ri;
  return s;
}

void hayes_modem::set_lines(bool dcd, bool ri) {
  std::uint8_t deltas = 0;
  // DDCD is set on either DCD edge but TERI only on RI's falling edge.
  if (dcd != dcd_) deltas |= msr::ddcd;
  if (ri_ && !ri) deltas |= msr::teri;
  const bool changed = dcd != dcd_ || ri != ri_;
  dcd_ = dcd;
  ri_ = ri;
  // Nothing is reported when both levels are unchanged, so calling with the current levels is
  // silent.
  if (changed || deltas) out_.modem_state(static_cast<std::uint8_t>(status() | deltas));
}

// The numeric form of a result (ATV0).
int numeric_result(std::string_view text) {
  struct code {
    std::string_view text;
    int number;
  };
  static constexpr code codes[] = {
      {"OK", 0},          {"CONNECT 1200", 5}, {"CONNECT 2400", 10}, {"CONNECT", 1},
      {"RING", 2},        {"NO CARRIER", 3},   {"ERROR", 4},         {"NO DIALTONE", 6},
      {"BUSY", 7},        {"NO ANSWER", 8},    {"VOICE", 8},
  };
  // Exact matches come first, so "CONNECT 2400" yields 10 rather than the generic CONNECT code.
  for (const code& c : codes) {
    if (text == c.text) return c.number;
  }
  // Any other CONNECT text, such as a custom outcome "CONNECT 9600", gives 1; anything unknown
  // gives 4.
  return text.substr(0, 7) == "CONNECT" ? 1 : 4;
}

void hayes_modem::result(std::string_view text) {
  // Q1 suppresses every result; V0 sends only the number and CR, e.g. "10\r" for "CONNECT 2400";
  // V1 wraps the text in CR LF on both sides.
  if (quiet_) return;
  if (!verbose_) {
    out_.to_dte(std::to_string(numeric_result(text)) + "\r");
    return;
  }
  std::string s = "\r\n";
  s += text;
  s += "\r\n";
  out_.to_dte(s);
}

void hayes_modem::from_dte(std::string_view bytes, std::int64_t now_ms) {
  for (char c : bytes) {
    // The state is checked per byte, so if a command in the middle of a chunk puts the modem on
    // line (ATO), the rest of that chunk is already treated as data.
    if (state_ == state::online) {
      online_byte(c, now_ms);
    } else if (state_ != state::dialling) {  // a dial runs to its result
      command_byte(c, now_ms);
    }
    // Updated even for bytes dropped while dialling; the escape guard time is measured from this.
    last_dte_ms_ = now_ms;
  }
}

// On line every byte goes to the far end; the escape sequence is watched
// for: the guard time of silence, three escape characters (each within the
// guard time of the one before), then the guard time of silence again.
void hayes_modem::online_byte(char c, std::int64_t now_ms) {
  // Every byte, the escape characters included, reaches the far end before the check.
  out_.to_far_end(std::string_view(&c, 1));
  // An S2 above 127 matches no character and so disables escape detection.
  const bool escape_char = s_[2] < 128 && c == static_cast<char>(s_[2]);
  const bool silence_before = now_ms - last_dte_ms_ >= guard_ms();
  // The first escape character needs the guard time of silence before it; the second and third
  // must follow within the guard time. Any other byte, a late escape character or a fourth one
  // resets the count. With S12=50: a 1 s pause, then "+++" typed quickly, counts to 3.
  if (escape_char && pluses_ < 3 && (pluses_ > 0 ? !silence_before : silence_before)) {
    // escape_due_ is the earliest completion time; advance also requires no DTE byte since then
    // for a full guard time.
    if (++pluses_ == 3) escape_due_ = now_ms + guard_ms();
  } else {
    pluses_ = 0;
  }
}

void hayes_modem::command_byte(char c, std::int64_t now_ms) {
  // Echo happens before handling, so a line's CR is echoed ahead of its result.
  if (echo_) out_.to_dte(std::string_view(&c, 1));
  if (c == '\r') {
    // A moved-from string is left unspecified, so clear makes line_ empty for the next line.
    std::string line = std::move(line_);
    line_.clear();
    command_line(std::move(line), now_ms);
  } else if (c == 8 || c == 127) {
    if (!line_.empty()) line_.pop_back();
  } else if (line_.size() < kMaxLine + 8) {
    line_ += c;
  }
}

void hayes_modem::answer_call() {
  // Shared by ATA and S0 auto-answer: RI drops, DCD rises and CONNECT is reported.
  stop_ringing("ring-answered");
  state_ = state::online;
  off_hook_ = true;
  pluses_ = 0;
  set_lines(true, false);
  result(default_result(outcome_kind::connect));
  out_.call_event("connect", "answered");
}

void hayes_modem::command_line(std::string line, std::int64_t now_ms) {
  // Anything before "AT" (such as the LF after a CR) is not part of it.
  std::size_t at = std::string::npos;
  // The first "AT" in either case starts the command; a line without one (an empty line or a bare
  // LF) is ignored with no result at all.
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (upper(line[i]) == 'A' && upper(line[i + 1]) == 'T') {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return;
  std::string cmd = line.substr(at);
  // Logged before the length check, so rejected lines still appear as command events.
  out_.call_event("command", cmd);
  if (cmd.size() > kMaxLine) {
    result("ERROR");
    return;
  }
  // Parsing starts after "AT"; each letter command takes its own digits through number, so
  // "ATE0V1" runs E0 then V1 and one OK follows.
  std::size_t i = 2;
  auto number = [&]() {
    int v = 0;
    // Example of the clamp: "S1000000" reads as 100000, which still fails the reg > 99 test.
    while (i < cmd.size() && digit(cmd[i])) {
      const int d = cmd[i++] - '0';
      if (v <= 99999) v = v * 10 + d;  // a longer number stays large, never overflows
    }
    return v;
  };
  while (i < cmd.size()) {
    const char c = upper(cmd[i++]);
    switch (c) {
      case ' ':
        break;
      case 'D':
        // The rest of the line is the dial string, so nothing after D runs; no OK is sent here,
        // and the result comes from finish_dial once advance reaches dial_due_.
        dial(cmd.substr(i), now_ms);
        return;
      case 'A':
        if (ringing_) {
          answer_call();
          return;
        }
        // ATA with no incoming call answers NO CARRIER.
        result("NO CARRIER");
        return;
      case 'O':
        (void)number();
        // ATO resumes only a call left by "+++"; without one it answers NO CARRIER.
        if (state_ == state::online_command) {
          state_ = state::online;
          pluses_ = 0;
          result(default_result(outcome_kind::connect));
          return;
        }
        result("NO CARRIER");
        return;
      case 'I':
        (void)number();
        out_.to_dte("\r\nmodemsim Hayes-compatible simulator\r\n");
        break;
      case 'Z':
        (void)number();
        // Restores echo, verbose, quiet, S0, S2, S12 and the &C setting and hangs up without NO
        // CARRIER; other S registers and the RI level keep their values.
        echo_ = true;
        verbose_ = true;
        quiet_ = false;
        s_[0] = 0;
        s_[2] = '+';
        s_[12] = 50;
        dcd_always_ = settings_.dcd_always;
        if (in_call()) end_call("hang-up", false);
        off_hook_ = false;
        set_lines(dcd_always_, ri_);
        break;
      case 'H': {
        const int v = number();
        // H1 only goes off hook: ringing stops but the call is not connected. H0, or H with no
        // digit, hangs up.
        if (v == 1) {
          off_hook_ = true;
          if (ringing_) stop_ringing("ring-answered");
        } else {
          if (in_call()) end_call("hang-up", false);
          off_hook_ = false;
        }
        break;
      }
      case 'E':
        echo_ = number() != 0;
        break;
      case 'V':
        verbose_ = number() != 0;
        break;
      case 'Q':
        quiet_ = number() != 0;
        break;
      // Accepted and ignored.
      case 'X': case 'L': case 'M':
        (void)number();
        break;
      case 'S': {
        const int reg = number();
        // Registers 0..99 exist; a write to S2 or S12 takes effect on the next escape check.
        if (reg > 99) {
          result("ERROR");
          return;
        }
        if (i < cmd.size() && cmd[i] == '=') {
          ++i;
          const int v = number();
          // Register values are limited to 0..255.
          if (v > 255) {
            result("ERROR");
            return;
          }
          s_[reg] = v;
        } else if (i < cmd.size() && cmd[i] == '?') {
          ++i;
          char text[8];
          // Three digits with leading zeros, e.g. "050" for S12 at its default.
          std::snprintf(text, sizeof text, "%03d", s_[reg]);
          out_.to_dte(verbose_ ? "\r\n" + std::string(text) + "\r\n" : std::string(text) + "\r");
        }
        break;
      }
      case '&': {
        if (i >= cmd.size()) {
          result("ERROR");
          return;
        }
        // Only &C changes anything: &C0 keeps DCD up always, &C1 lets it follow the call. &D and
        // the rest are parsed and ignored.
        const char what = upper(cmd[i++]);
        const int v = number();
        if (what == 'C') {
          dcd_always_ = v == 0;
          set_lines(online() || dcd_always_, ri_);
        }
        break;
      }
      default:
        // An unknown letter ends the line with ERROR; commands before it on the same line have
        // already taken effect.
        result("ERROR");
        return;
    }
  }
  // OK follows only when every command on the line ran.
  result("OK");
}

void hayes_modem::dial(std::string dial_string, std::int64_t now_ms) {
  out_.call_event("dial", dial_string);
  if (ringing_) stop_ringing("ring-stopped");
  const auto& list = settings_.outcomes;
  // With outcomes {busy, connect}, the first dial is busy and the second and every later one
  // connect; an empty list uses a default-constructed outcome, connect after 500 ms.
  pending_ = list.empty() ? dial_outcome{} : list[dials_ < list.size() ? dials_ : list.size() - 1];
  ++dials_;
  off_hook_ = true;
  // In dialling, from_dte drops DTE bytes until finish_dial.
  state_ = state::dialling;
  dial_due_ = now_ms + pending_.delay_ms;
}

void hayes_modem::finish_dial(std::int64_t now_ms) {
  const std::string text =
      pending_.result.empty() ? std::string(default_result(pending_.kind)) : pending_.result;
  static constexpr std::string_view names[] = {"connect",   "busy",      "voice",
                                               "no-carrier", "no-answer", "no-dialtone"};
  // names is indexed by the enum's value, so its order must match outcome_kind's.
  out_.call_event(names[static_cast<int>(pending_.kind)], text);
  if (pending_.kind == outcome_kind::connect) {
    state_ = state::online;
    pluses_ = 0;
    set_lines(true, false);
    result(text);
  } else {
    // A failed dial goes back on hook in command mode without ever touching DCD.
    state_ = state::command;
    off_hook_ = false;
    result(text);
  }
  // The ring starts after the result; ring ignores it when the dial connected, since the modem is
  // then on line.
  if (pending_.ring_after) ring(now_ms);
}

void hayes_modem::end_call(std::string_view why, bool say_no_carrier) {
  state_ = state::command;
  pluses_ = 0;
  // DCD falls back to what &C gives; RI is kept. off_hook_ is left to the callers.
  set_lines(dcd_always_, ri_);
  out_.call_event(why, "");
  if (say_no_carrier) result("NO CARRIER");
}

void hayes_modem::set_dtr(bool on, std::int64_t) {
  // A repeated level is ignored, so no duplicate events are recorded.
  if (on == dtr_) return;
  dtr_ = on;
  out_.call_event(on ? "dtr-on" : "dtr-off", "");
  if (!on) {
    // &D2: dropping DTR hangs up and ends a dial in progress.
    if (in_call() || state_ == state::dialling) end_call("hang-up", true);
    off_hook_ = false;
  }
}

void hayes_modem::from_far_end(std::string_view bytes) {
  // Far-end data reaches the DTE only on line; idle or in command mode after "+++", it is
  // discarded.
  if (online()) out_.to_dte(bytes);
}

void hayes_modem::far_end_hangs_up(std::int64_t) {
  // NO CARRIER is sent only when a call was up; otherwise the modem just goes on hook.
  if (in_call()) end_call("caller-hang-up", true);
  off_hook_ = false;
}

void hayes_modem::ring(std::int64_t now_ms) {
  // A second ring while one is in progress, a call or a dial makes this a no-op.
  if (in_call() || state_ == state::dialling || ringing_) return;
  ringing_ = true;
  rings_counted_ = 0;
  rings_left_ = settings_.rings;
  ring_due_ = now_ms;
  out_.call_event("ring", "");
  // ring_due_ is now, so this advance raises RI and sends the first RING at once.
  advance(now_ms);
}

void hayes_modem::set_cts(bool on) {
  if (on == cts_) return;
  cts_ = on;
  out_.call_event(on ? "cts-on" : "cts-off", "");
  out_.modem_state(static_cast<std::uint8_t>(status() | msr::dcts));
}

void hayes_modem::stop_ringing(std::string_view why) {
  ringing_ = false;
  set_lines(dcd_, false);
  out_.call_event(why, "");
}

void hayes_modem::advance(std::int64_t now_ms) {
  // A due dial is finished first, so a dial that connects is on line before the escape check.
  if (state_ == state::dialling && now_ms >= dial_due_) finish_dial(now_ms);
  if (state_ == state::online && pluses_ == 3 && now_ms >= escape_due_ &&
      now_ms - last_dte_ms_ >= guard_ms()) {
    pluses_ = 0;
    state_ = state::online_command;
    out_.call_event("escape", "");
    result("OK");
  }
  // The loop catches up on several ring phases when advance runs late. With RI low a pass starts a
  // ring (RI up for ring_on_ms); with RI high it ends one (RI down for ring_off_ms).
  while (ringing_ && now_ms >= ring_due_) {
    if (!ri_) {
      // With rings = 8, eight RINGs are sent and the next on-phase stops ringing instead.
      if (rings_left_ <= 0) {
        stop_ringing("ring-stopped");
        break;
      }
      --rings_left_;
      set_lines(dcd_, true);
      result("RING");
      ring_due_ += settings_.ring_on_ms;
      // S0=0 never answers; S0=2 answers during the second RING.
      if (s_[0] > 0 && ++rings_counted_ >= s_[0]) {
        answer_call();
        break;
      }
    } else {
      set_lines(dcd_, false);
      ring_due_ += settings_.ring_off_ms;
    }
  }
}

// Gives the earliest of the dial time, the next ring phase and the escape time, the later of
// escape_due_ and the last DTE byte plus the guard time; nullopt when nothing is pending, so the
// owner may wait indefinitely.
std::optional<std::int64_t> hayes_modem::next_deadline() const {
  std::optional<std::int64_t> d;
  if (state_ == state::dialling) d = dial_due_;
  if (ringing_ && (!d || ring_due_ < *d)) d = ring_due_;
  if (state_ == state::online && pluses_ == 3) {
    const std::int64_t e = escape_due_ > last_dte_ms_ + guard_ms() ? escape_due_
                                                                   : last_dte_ms_ + guard_ms();
    if (!d || e < *d) d = e;
  }
  return d;
}

}  // namespace dialvet::modemsim
