/*
 * Telnet state machines with no I/O. telnet_parser turns received bytes into data, negotiation,
 * subnegotiation and command events, carrying partial sequences across feed calls. rfc2217_client
 * consumes those events to keep option, modem-state, flow-control and acknowledgement state, and
 * collects the replies its caller must send. Encoders build negotiations and COM-PORT-OPTION
 * subnegotiations with IAC doubled. No locks are taken here, so calls on one client must be
 * serialized by its user.
 */
#include "runtime/rfc2217_telnet.h"

namespace dialvet {
namespace {

// Sent as the client's signature when the server asks for it with an empty SIGNATURE.
constexpr std::string_view kSignature = "dialvet";

}  // namespace

// ---- telnet_parser -------------------------------------------------------

void telnet_parser::data_byte(std::uint8_t b, std::vector<telnet_event>& out) {
  // The flag lasts exactly one byte: whatever follows CR clears it, so only CR NUL is affected.
  if (after_cr_) {
    after_cr_ = false;
    // In non-binary mode "\r\0A" yields "\rA"; CR LF is kept whole, and in binary mode the NUL
    // stays.
    if (b == 0 && !peer_binary_) return;  // CR NUL: a bare CR
  }
  if (b == '\r') after_cr_ = true;
  // Bytes join the last event while it is data, so "ab" IAC IAC "c" gives one event "ab\xffc"; a
  // negotiation in between starts a new one.
  if (out.empty() || out.back().what != telnet_event::kind::data) {
    out.push_back(telnet_event{});
  }
  out.back().bytes.push_back(b);
}

void telnet_parser::end_subnegotiation(std::vector<telnet_event>& out) {
  // sub_ is reset after the move, so the next subnegotiation starts from defaults.
  out.push_back(std::move(sub_));
  sub_ = telnet_event{};
}

void telnet_parser::feed(const std::uint8_t* bytes, std::size_t count,
                         std::vector<telnet_event>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    // A sequence split across feed calls resumes here, because state_, verb_ and sub_ persist.
    switch (state_) {
      case state::data:
        if (b == telnet::iac) {
          state_ = state::iac;
        } else {
          data_byte(b, out);
        }
        break;
      case state::iac:
        if (b == telnet::iac) {
          data_byte(b, out);  // IAC IAC: one data byte 255
          state_ = state::data;
        } else if (b >= telnet::will && b <= telnet::dont) {
          verb_ = b;
          state_ = state::option;
        } else if (b == telnet::sb) {
          state_ = state::sb_option;
        } else {
          // Any other byte after IAC, including a stray SE, becomes a one-byte command event.
          out.push_back(telnet_event{telnet_event::kind::command, b, 0, {}, false});
          state_ = state::data;
        }
        break;
      case state::option:
        // The option byte completes the negotiation in one step.
        out.push_back(telnet_event{telnet_event::kind::negotiation, verb_, b, {}, false});
        state_ = state::data;
        break;
      case state::sb_option:
        // The payload starts after the option byte; an earlier truncated flag is cleared.
        sub_ = telnet_event{telnet_event::kind::subnegotiation, 0, b, {}, false};
        state_ = state::sb_data;
        break;
      case state::sb_data:
        if (b == telnet::iac) {
          state_ = state::sb_iac;
        } else if (sub_.bytes.size() < max_subnegotiation) {
          sub_.bytes.push_back(b);
        } else {
          sub_.truncated = true;
        }
        break;
      case state::sb_iac:
        // IAC IAC inside a subnegotiation stands for one 255 payload byte.
        if (b == telnet::iac) {
          if (sub_.bytes.size() < max_subnegotiation) {
            sub_.bytes.push_back(b);
          } else {
            sub_.truncated = true;
          }
          state_ = state::sb_data;
        } else if (b == telnet::se) {
          end_subnegotiation(out);
          state_ = state::data;
        } else {
          // A malformed subnegotiation (IAC followed by anything but IAC or
          // SE): end it here and read the byte as the command after IAC.
          end_subnegotiation(out);
          state_ = state::iac;
          // Steps back so the same byte is read again in the iac state; at index 0 the decrement
          // wraps and the loop's increment restores 0, which unsigned arithmetic permits.
          --i;
        }
        break;
    }
  }
}

// ---- encoders ------------------------------------------------------------

void telnet_escape(const std::uint8_t* bytes, std::size_t count, bool binary, byte_vector& out) {
  for (std::size_t i = 0; i < count; ++i) {
    // 0xFF goes out as FF FF; in non-binary mode '\r' becomes 0D 00, and in binary mode 0D alone.
    out.push_back(bytes[i]);
    if (bytes[i] == telnet::iac) out.push_back(telnet::iac);
    if (bytes[i] == '\r' && !binary) out.push_back(0);
  }
}

byte_vector telnet_negotiation(std::uint8_t verb, std::uint8_t option) {
  return {telnet::iac, verb, option};
}

byte_vector com_port_command(std::uint8_t command, const byte_vector& value) {
  byte_vector out{telnet::iac, telnet::sb, telnet::opt_com_port, command};
  // The payload is escaped as binary: no CR NUL inside a subnegotiation, only IAC doubling, so
  // set_baudrate(9600) is FF FA 2C 01 00 00 25 80 FF F0.
  telnet_escape(value.data(), value.size(), true, out);
  out.push_back(telnet::iac);
  out.push_back(telnet::se);
  return out;
}

// ---- rfc2217_client ------------------------------------------------------

byte_vector rfc2217_client::opening() const {
  byte_vector out;
  // These three match the asked_* flags, which start true, so the server's answers to them are not
  // answered again.
  for (const auto& n : {telnet_negotiation(telnet::will, telnet::opt_com_port),
                        telnet_negotiation(telnet::will, telnet::opt_binary),
                        telnet_negotiation(telnet::do_, telnet::opt_binary)}) {
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

byte_vector rfc2217_client::after_accept() const {
  // CTS flow control on output, and DTR raised as opening a UART port does
  // (a door run before may have left it low).
  byte_vector out = set_control(com_port::control_hardware_flow);
  // A line-state mask of 0 asks the server for no line-state reports.
  for (const auto& c : {set_control(com_port::control_dtr_on),
                        com_port_command(com_port::set_linestate_mask, {0}),
                        com_port_command(com_port::set_modemstate_mask, {modemstate_mask})}) {
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

void rfc2217_client::receive(const std::uint8_t* bytes, std::size_t count, byte_vector& data_out,
                             byte_vector& reply_out) {
  std::vector<telnet_event> events;
  parser_.feed(bytes, count, events);
  // Events are handled in arrival order, so a reply for a negotiation lands in reply_out in the
  // order the server sent them.
  for (const auto& ev : events) {
    switch (ev.what) {
      case telnet_event::kind::data:
        data_out.insert(data_out.end(), ev.bytes.begin(), ev.bytes.end());
        break;
      case telnet_event::kind::negotiation:
        negotiation(ev.verb, ev.option, reply_out);
        break;
      case telnet_event::kind::subnegotiation:
        subnegotiation(ev, reply_out);
        break;
      case telnet_event::kind::command:
        break;  // NOP, GA, AYT and the like carry nothing for a serial line
    }
  }
}

// Options are answered so that no negotiation loops: a request that asks
// for the state already in force is not answered; an answer to our own
// request is not answered again.
void rfc2217_client::negotiation(std::uint8_t verb, std::uint8_t option, byte_vector& reply) {
  auto answer = [&reply](std::uint8_t v, std::uint8_t o) {
    const auto n = telnet_negotiation(v, o);
    reply.insert(reply.end(), n.begin(), n.end());
  };
  switch (verb) {
    case telnet::do_:  // the server wants us to use an option
      if (option == telnet::opt_com_port) {
        // Answered only when the option was neither in force nor our own pending request; either
        // way it ends in force and cancels an earlier refusal.
        if (!accepted_ && !asked_com_port_) answer(telnet::will, option);
        asked_com_port_ = false;
        accepted_ = true;
        refused_ = false;
      } else if (option == telnet::opt_binary) {
        if (!we_binary_ && !asked_we_binary_) answer(telnet::will, option);
        asked_we_binary_ = false;
        we_binary_ = true;
      } else {
        // Options other than these two are declined, so the client never enables anything it
        // cannot use.
        answer(telnet::wont, option);
      }
      break;
    case telnet::dont:
      if (option == telnet::opt_com_port) {
        // refused_ is set even when the option was never accepted, which is how start tells a
        // refusal from silence.
        if (accepted_) answer(telnet::wont, option);
        asked_com_port_ = false;
        accepted_ = false;
        refused_ = true;
      } else if (option == telnet::opt_binary) {
        if (we_binary_) answer(telnet::wont, option);
        asked_we_binary_ = false;
        we_binary_ = false;
      }
      // A DONT for any other option needs no reply, because the client never enables one.
      break;
    case telnet::will:  // the server offers to use an option
      if (option == telnet::opt_binary) {
        if (!they_binary_ && !asked_they_binary_) answer(telnet::do_, option);
        asked_they_binary_ = false;
        they_binary_ = true;
        // The parser drops CR NUL only while the server is not sending binary.
        parser_.set_peer_binary(true);
      } else if (option == telnet::opt_sga) {
        // SGA is never requested by the client, so there is no asked flag; only a change of state
        // is answered.
        if (!they_sga_) answer(telnet::do_, option);
        they_sga_ = true;
      } else if (option == telnet::opt_com_port) {
        // Some servers also say WILL; the option is ours to use, so the
        // offer is accepted without changing anything.
        if (!they_com_port_) answer(telnet::do_, option);
        // they_com_port_ is not read in the code shown; it only stops the DO from repeating.
        they_com_port_ = true;
      } else {
        answer(telnet::dont, option);  // ECHO included: a modem line echoes itself
      }
      break;
    case telnet::wont:
      if (option == telnet::opt_binary) {
        if (they_binary_) answer(telnet::dont, option);
        asked_they_binary_ = false;
        they_binary_ = false;
        parser_.set_peer_binary(false);
      } else if (option == telnet::opt_sga) {
        if (they_sga_) answer(telnet::dont, option);
        they_sga_ = false;
      }
      // A WONT for other options is not answered, because those offers were declined by DONT and
      // are already off.
      break;
    default:
      break;
  }
}

void rfc2217_client::subnegotiation(const telnet_event& ev, byte_vector& reply) {
  // A truncated payload is still used; only the bytes kept are seen.
  if (ev.option != telnet::opt_com_port || ev.bytes.empty()) return;
  const std::uint8_t code = ev.bytes[0];
  // Codes below 100 are client-direction commands, not answers, and are ignored.
  if (code < com_port::server_offset) return;  // not a server's answer
  const std::uint8_t command = static_cast<std::uint8_t>(code - com_port::server_offset);
  const byte_vector value(ev.bytes.begin() + 1, ev.bytes.end());
  switch (command) {
    case com_port::signature:
      // An empty signature from the server asks for ours.
      if (value.empty()) {
        const auto sig = com_port_command(com_port::signature, byte_vector(kSignature.begin(), kSignature.end()));
        reply.insert(reply.end(), sig.begin(), sig.end());
      }
      break;
    case com_port::notify_modemstate:
      if (!value.empty()) {
        // The whole reported byte is kept; status picks out the bits it uses.
        modem_state_ = value[0];
        // The trailing-edge bit is latched until take_trailing_ring, so a short ring pulse is not
        // lost between polls.
        if (value[0] & 0x04) trailing_ring_ = true;
      }
      break;
    case com_port::flowcontrol_suspend:
      suspended_ = true;
      break;
    case com_port::flowcontrol_resume:
      suspended_ = false;
      break;
    default:
      break;
  }
  // Every server answer from 100 to 112 is recorded, whether or not the switch acted on it; for
  // example, 101 with four bytes stores the rate in acks_[1] and increments its counter.
  if (command <= com_port::purge_data) {
    acks_[command].value = value;
    ++acks_[command].count;
  }
}

bool rfc2217_client::take_trailing_ring() {
  const bool was = trailing_ring_;
  trailing_ring_ = false;
  return was;
}

std::optional<byte_vector> rfc2217_client::ack(std::uint8_t command) const {
  // Unknown commands and commands never acknowledged both give nullopt.
  if (command > com_port::purge_data || acks_[command].count == 0) return std::nullopt;
  return acks_[command].value;
}

unsigned rfc2217_client::ack_count(std::uint8_t command) const {
  // An unknown command reports 0, and its counter never moves.
  return command > com_port::purge_data ? 0 : acks_[command].count;
}

void rfc2217_client::encode_data(const std::uint8_t* bytes, std::size_t count,
                                 byte_vector& out) const {
  // CR stays CR NUL until the server has agreed, through DO BINARY, that the client may send
  // binary.
  telnet_escape(bytes, count, we_binary_, out);
}

byte_vector rfc2217_client::set_baudrate(std::uint32_t rate) {
  // Big-endian, as set_line expects when it compares the echoed rate.
  return com_port_command(com_port::set_baudrate,
                          {static_cast<std::uint8_t>(rate >> 24), static_cast<std::uint8_t>(rate >> 16),
                           static_cast<std::uint8_t>(rate >> 8), static_cast<std::uint8_t>(rate)});
}

byte_vector rfc2217_client::set_datasize(std::uint8_t bits) {
  return com_port_command(com_port::set_datasize, {bits});
}

byte_vector rfc2217_client::set_parity(std::uint8_t parity) {
  return com_port_command(com_port::set_parity, {parity});
}

byte_vector rfc2217_client::set_stopsize(std::uint8_t stop) {
  return com_port_command(com_port::set_stopsize, {stop});
}

byte_vector rfc2217_client::set_control(std::uint8_t value) {
  return com_port_command(com_port::set_control, {value});
}

byte_vector rfc2217_client::poll_modemstate() {
  // NOTIFY-MODEMSTATE with an empty value asks the server for its current modem state.
  return com_port_command(com_port::notify_modemstate, {});
}

}  // namespace dialvet
