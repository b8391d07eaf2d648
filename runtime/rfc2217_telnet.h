// The Telnet layer of a network serial port (RFC 854 framing with the
// COM-PORT-OPTION of RFC 2217), as pure state machines: bytes in, events or
// bytes out, no sockets and no clocks.
//
//   telnet_parser   splits a received byte stream into data, option
//                   negotiations and subnegotiations (either side uses it).
//   rfc2217_client  the client's side of one connection: what to send when
//                   the connection opens, the answers to the server's
//                   negotiations, the modem state and acknowledgements the
//                   server reports, and the encoding of outgoing data and
//                   commands (IAC doubled; CR NUL while not in binary mode).
//
// The link (rfc2217_link.h) pumps socket bytes through an rfc2217_client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace dialvet {

using byte_vector = std::vector<std::uint8_t>;

namespace telnet {
inline constexpr std::uint8_t se = 240;
inline constexpr std::uint8_t nop = 241;
inline constexpr std::uint8_t sb = 250;
inline constexpr std::uint8_t will = 251;
inline constexpr std::uint8_t wont = 252;
inline constexpr std::uint8_t do_ = 253;
inline constexpr std::uint8_t dont = 254;
inline constexpr std::uint8_t iac = 255;

inline constexpr std::uint8_t opt_binary = 0;
inline constexpr std::uint8_t opt_echo = 1;
inline constexpr std::uint8_t opt_sga = 3;
inline constexpr std::uint8_t opt_com_port = 44;
}  // namespace telnet

// COM-PORT-OPTION commands as the client sends them; the server answers
// with the same command + 100.
namespace com_port {
inline constexpr std::uint8_t signature = 0;
inline constexpr std::uint8_t set_baudrate = 1;
inline constexpr std::uint8_t set_datasize = 2;
inline constexpr std::uint8_t set_parity = 3;
inline constexpr std::uint8_t set_stopsize = 4;
inline constexpr std::uint8_t set_control = 5;
inline constexpr std::uint8_t notify_linestate = 6;
inline constexpr std::uint8_t notify_modemstate = 7;
inline constexpr std::uint8_t flowcontrol_suspend = 8;
inline constexpr std::uint8_t flowcontrol_resume = 9;
inline constexpr std::uint8_t set_linestate_mask = 10;
inline constexpr std::uint8_t set_modemstate_mask = 11;
inline constexpr std::uint8_t purge_data = 12;
inline constexpr std::uint8_t server_offset = 100;

inline constexpr std::uint8_t parity_none = 1;
inline constexpr std::uint8_t parity_even = 3;
inline constexpr std::uint8_t stop_one = 1;
inline constexpr std::uint8_t control_hardware_flow = 3;
inline constexpr std::uint8_t control_dtr_on = 8;
inline constexpr std::uint8_t control_dtr_off = 9;
}  // namespace com_port

struct telnet_event {
  enum class kind { data, negotiation, subnegotiation, command };
  kind what = kind::data;
  std::uint8_t verb = 0;    // negotiation: will/wont/do_/dont; command: its code
  std::uint8_t option = 0;  // negotiation and subnegotiation
  byte_vector bytes;        // data, or the subnegotiation's payload (unescaped)
  bool truncated = false;   // subnegotiation longer than the parser keeps
};

class telnet_parser {
 public:
  // Longest subnegotiation payload kept; longer ones are cut and flagged.
  static constexpr std::size_t max_subnegotiation = 64;

  // While the peer does not send in binary mode, a NUL after CR is dropped
  // (NVT rule: CR NUL stands for a bare CR).
  void set_peer_binary(bool on) { peer_binary_ = on; }

  // Appends the events found in bytes to out. Consecutive data bytes form
  // one data event. State carries over between calls.
  void feed(const std::uint8_t* bytes, std::size_t count, std::vector<telnet_event>& out);

 private:
  enum class state { data, iac, option, sb_option, sb_data, sb_iac };
  void data_byte(std::uint8_t b, std::vector<telnet_event>& out);
  void end_subnegotiation(std::vector<telnet_event>& out);

  state state_ = state::data;
  std::uint8_t verb_ = 0;
  bool peer_binary_ = false;
  bool after_cr_ = false;
  telnet_event sub_;
};

// Appends bytes to out as Telnet data: IAC doubled; while not binary, CR is
// sent as CR NUL.
void telnet_escape(const std::uint8_t* bytes, std::size_t count, bool binary, byte_vector& out);
byte_vector telnet_negotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB COM-PORT-OPTION command value... IAC SE, with IAC in value doubled.
byte_vector com_port_command(std::uint8_t command, const byte_vector& value);

// The client's side of one RFC 2217 connection.
class rfc2217_client {
 public:
  // Modem state bits that the client asks the server to report: DCD, RI,
  // CTS, the trailing edge of ring and the deltas of DCD and CTS.
  static constexpr std::uint8_t modemstate_mask = 0x80 | 0x40 | 0x10 | 0x08 | 0x04 | 0x01;

  // What the client sends when the connection opens: the offer of
  // COM-PORT-OPTION and of binary mode both ways.
  byte_vector opening() const;
  // What the client sends once the server has accepted COM-PORT-OPTION:
  // hardware flow control, the modem-state mask, no line-state reports.
  byte_vector after_accept() const;

  // Parses received bytes: data goes to data_out, answers the client must
  // send go to reply_out; the state below is updated.
  void receive(const std::uint8_t* bytes, std::size_t count, byte_vector& data_out,
               byte_vector& reply_out);

  // Outgoing data, escaped for the current mode.
  void encode_data(const std::uint8_t* bytes, std::size_t count, byte_vector& out) const;
  static byte_vector set_baudrate(std::uint32_t rate);
  static byte_vector set_datasize(std::uint8_t bits);
  static byte_vector set_parity(std::uint8_t parity);
  static byte_vector set_stopsize(std::uint8_t stop);
  static byte_vector set_control(std::uint8_t value);
  // Asks the server for its current modem state.
  static byte_vector poll_modemstate();

  // The server accepted COM-PORT-OPTION (DO) / refused it (DONT).
  bool accepted() const { return accepted_; }
  bool refused() const { return refused_; }
  bool sending_binary() const { return we_binary_; }
  bool receiving_binary() const { return they_binary_; }
  // The last modem state the server reported (nullopt: none yet). The
  // trailing-edge bit is latched until take_trailing_ring().
  std::optional<std::uint8_t> modem_state() const { return modem_state_; }
  bool take_trailing_ring();
  // The server asked the client to stop sending (FLOWCONTROL-SUSPEND).
  bool suspended() const { return suspended_; }
  // Last acknowledged value of a command (the bytes after the code), and a
  // counter that moves with every acknowledgement of that command.
  std::optional<byte_vector> ack(std::uint8_t command) const;
  unsigned ack_count(std::uint8_t command) const;

 private:
  void negotiation(std::uint8_t verb, std::uint8_t option, byte_vector& reply);
  void subnegotiation(const telnet_event& ev, byte_vector& reply);

  telnet_parser parser_;
  bool accepted_ = false;
  bool refused_ = false;
  bool we_binary_ = false;     // the server agreed that we send binary
  bool they_binary_ = false;   // the server sends binary
  bool they_sga_ = false;
  bool they_com_port_ = false;
  bool asked_we_binary_ = true;    // opening() offers WILL BINARY
  bool asked_they_binary_ = true;  // and DO BINARY
  bool asked_com_port_ = true;     // and WILL COM-PORT-OPTION
  std::optional<std::uint8_t> modem_state_;
  bool trailing_ring_ = false;
  bool suspended_ = false;
  struct ack_slot {
    byte_vector value;
    unsigned count = 0;
  };
  ack_slot acks_[13];
};

}  // namespace dialvet
