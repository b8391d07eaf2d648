// The Telnet parser and the RFC 2217 client's protocol, byte strings in and
// out, worked out by hand from RFC 854 and RFC 2217.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/rfc2217_link.h"
#include "runtime/rfc2217_telnet.h"

namespace dialvet {
namespace {

// Each int is narrowed to one byte, so rows can spell Telnet codes such as 255 (IAC) as plain
// numbers; a value above 255 would wrap modulo 256.
byte_vector b(std::initializer_list<int> v) {
  byte_vector out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}
// Copies the characters unchanged as bytes, with no Telnet escaping, so s("AB") is {65, 66}.
byte_vector s(std::string_view text) { return byte_vector(text.begin(), text.end()); }

// Renders events as text so that a table can state them.
std::string render(const std::vector<telnet_event>& evs) {
  // Each event becomes one token and a space: data as D[bytes], a negotiation as N verb/option, a
  // subnegotiation as S option[payload] with "..." before the bracket when truncated, and any
  // other command as C verb. For example IAC WILL 44 renders as "N251/44 ".
  std::string out;
  for (const auto& e : evs) {
    switch (e.what) {
      case telnet_event::kind::data:
        out += "D[";
        for (auto c : e.bytes) out += std::to_string(c) + ",";
        out += "]";
        break;
      case telnet_event::kind::negotiation:
        out.append("N").append(std::to_string(e.verb)).append("/").append(std::to_string(e.option));
        break;
      case telnet_event::kind::subnegotiation:
        out.append("S").append(std::to_string(e.option)).append("[");
        for (auto c : e.bytes) out += std::to_string(c) + ",";
        // The "..." marker is how a table row can tell a cut payload from a complete one.
        out += e.truncated ? "...]" : "]";
        break;
      case telnet_event::kind::command:
        out.append("C").append(std::to_string(e.verb));
        break;
    }
    out += " ";
  }
  return out;
}

TEST(TelnetParser, SplitsDataNegotiationsAndSubnegotiations) {
  struct row {
    byte_vector in;
    bool peer_binary;
    const char* want;
  };
  // Worked cases: {255,255} is an escaped IAC and yields the single data byte 255. Data on both
  // sides of IAC WILL 44 becomes two separate data events. Inside a subnegotiation a doubled 255
  // is undoubled, so 101,255,255,0,0 arrives as 101,255,0,0. 241 has no option byte and becomes a
  // bare command. An IAC WILL inside a subnegotiation closes the payload collected so far.
  const row rows[] = {
      {s("AB"), true, "D[65,66,] "},
      {b({255, 255}), true, "D[255,] "},
      {b({65, 255, 251, 44, 66}), true, "D[65,] N251/44 D[66,] "},
      {b({255, 253, 0}), true, "N253/0 "},
      {b({255, 250, 44, 107, 0x90, 255, 240}), true, "S44[107,144,] "},
      {b({255, 250, 44, 101, 255, 255, 0, 0, 255, 240}), true, "S44[101,255,0,0,] "},
      {b({255, 241, 65}), true, "C241 D[65,] "},
      // A subnegotiation broken by IAC WILL: it ends, the WILL is read.
      {b({255, 250, 44, 107, 255, 251, 3}), true, "S44[107,] N251/3 "},
      // CR NUL is a bare CR unless the peer sends binary.
      {b({13, 0, 65}), false, "D[13,65,] "},
      {b({13, 0, 65}), true, "D[13,0,65,] "},
      {b({13, 10, 0}), false, "D[13,10,0,] "},
  };
  // A fresh parser for each row keeps one row's unfinished state from reaching the next.
  for (const row& r : rows) {
    telnet_parser p;
    // This flag decides whether a CR NUL pair from the peer is reduced to CR: the NUL is dropped
    // only when it is false, and CR LF is left alone either way.
    p.set_peer_binary(r.peer_binary);
    std::vector<telnet_event> evs;
    p.feed(r.in.data(), r.in.size(), evs);
    EXPECT_EQ(render(evs), r.want);
  }
}

TEST(TelnetParser, StateCarriesAcrossCallsByteByByte) {
  // Trace: 65 is data; 255 255 is data 255; 255 250 44 107 128 255 240 is a subnegotiation on
  // option 44; 255 252 1 is WONT 1; 66 is data. Although every byte arrives in its own call, 65
  // and 255 still come out as one data event.
  const byte_vector in = b({65, 255, 255, 255, 250, 44, 107, 128, 255, 240, 255, 252, 1, 66});
  telnet_parser p;
  p.set_peer_binary(true);
  std::vector<telnet_event> evs;
  for (auto c : in) p.feed(&c, 1, evs);
  EXPECT_EQ(render(evs), "D[65,255,] S44[107,128,] N252/1 D[66,] ");
}

// A 100-byte payload must be longer than max_subnegotiation, because the single event keeps
// exactly that many bytes and sets truncated.
TEST(TelnetParser, LongSubnegotiationIsCutAndFlagged) {
  byte_vector in = b({255, 250, 44});
  in.insert(in.end(), 100, 7);
  in.push_back(255);
  in.push_back(240);
  telnet_parser p;
  std::vector<telnet_event> evs;
  p.feed(in.data(), in.size(), evs);
  // Only one event results, so the bytes past the limit are discarded rather than passed on as
  // data.
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_TRUE(evs[0].truncated);
  EXPECT_EQ(evs[0].bytes.size(), telnet_parser::max_subnegotiation);
}

// In binary mode only IAC is doubled. Outside binary mode every CR also gets a NUL after it, even
// a CR followed by LF: 255,13,10,13,65 becomes 255,255,13,0,10,13,0,65.
TEST(TelnetEscape, DoublesIacAndSendsCrNulOutsideBinary) {
  const byte_vector in = b({255, 13, 10, 13, 65});
  byte_vector bin;
  telnet_escape(in.data(), in.size(), true, bin);
  EXPECT_EQ(bin, b({255, 255, 13, 10, 13, 65}));
  byte_vector nvt;
  telnet_escape(in.data(), in.size(), false, nvt);
  EXPECT_EQ(nvt, b({255, 255, 13, 0, 10, 13, 0, 65}));
}

TEST(Rfc2217Client, OpeningOffersComPortAndBinaryBothWaysAndRaisesDtr) {
  rfc2217_client c;
  // opening() offers WILL COM-PORT-OPTION (44), WILL TRANSMIT-BINARY (0) and DO TRANSMIT-BINARY,
  // so binary is negotiated for both directions.
  EXPECT_EQ(c.opening(), b({255, 251, 44, 255, 251, 0, 255, 253, 0}));
  // after_accept() returns four option-44 subnegotiations, each framed by IAC SB 44 and IAC SE.
  // The second byte of each is the command code: 5 SET-CONTROL, 10 SET-LINESTATE-MASK, 11
  // SET-MODEMSTATE-MASK.
  EXPECT_EQ(c.after_accept(),
            b({255, 250, 44, 5, 3, 255, 240,             // SET-CONTROL hardware flow
               255, 250, 44, 5, 8, 255, 240,             // SET-CONTROL DTR on
               255, 250, 44, 10, 0, 255, 240,            // SET-LINESTATE-MASK 0
               255, 250, 44, 11, 0xDD, 255, 240}));      // SET-MODEMSTATE-MASK
}

TEST(Rfc2217Client, CommandsAreEncodedAsTheRfcSays) {
  // These encoders are static, so they need no client state. The rate is sent as four big-endian
  // bytes, so 2400 = 9*256 + 96 gives 0,0,9,96. A rate of 255 gives 0,0,0,255, with that 255
  // doubled.
  EXPECT_EQ(rfc2217_client::set_baudrate(2400), b({255, 250, 44, 1, 0, 0, 9, 96, 255, 240}));
  EXPECT_EQ(rfc2217_client::set_datasize(8), b({255, 250, 44, 2, 8, 255, 240}));
  EXPECT_EQ(rfc2217_client::set_parity(3), b({255, 250, 44, 3, 3, 255, 240}));
  EXPECT_EQ(rfc2217_client::set_stopsize(1), b({255, 250, 44, 4, 1, 255, 240}));
  EXPECT_EQ(rfc2217_client::set_control(9), b({255, 250, 44, 5, 9, 255, 240}));
  // A value byte of 255 is doubled inside the subnegotiation.
  EXPECT_EQ(rfc2217_client::set_baudrate(255), b({255, 250, 44, 1, 0, 0, 0, 255, 255, 255, 240}));
}

// opening() is never called here, yet DO 44, DO 0 and WILL 0 draw no reply, so the client treats
// its own offers as outstanding from construction.
TEST(Rfc2217Client, AnswersNegotiationsWithoutLoops) {
  struct row {
    byte_vector in;
    byte_vector reply;
  };
  // Unused options are refused with the opposite verb: DO 24 gets WONT 24 and WILL 1 gets DONT 1.
  // WILL 3 gets one DO 3, and a repeated WILL 3 gets nothing more. Code 100 with an empty payload
  // makes the client send its own signature under code 0.
  const row rows[] = {
      // Answers to our own offers are not answered again.
      {b({255, 253, 44, 255, 253, 0, 255, 251, 0}), {}},
      // Options we do not use are refused.
      {b({255, 253, 24}), b({255, 252, 24})},
      {b({255, 251, 1}), b({255, 254, 1})},  // no remote echo on a modem line
      {b({255, 251, 3}), b({255, 253, 3})},  // suppress-go-ahead is fine
      {b({255, 251, 3, 255, 251, 3}), b({255, 253, 3})},
      // A server that also says WILL COM-PORT-OPTION gets one DO.
      {b({255, 251, 44, 255, 251, 44}), b({255, 253, 44})},
      // An empty signature from the server asks for the client's.
      {b({255, 250, 44, 100, 255, 240}),
       b({255, 250, 44, 0, 'd', 'i', 'a', 'l', 'v', 'e', 't', 255, 240})},
      // The server's own signature needs no answer.
      {b({255, 250, 44, 100, 'x', 255, 240}), {}},
  };
  for (const row& r : rows) {
    rfc2217_client c;
    byte_vector data, reply;
    c.receive(r.in.data(), r.in.size(), data, reply);
    EXPECT_EQ(reply, r.reply);
    // None of these inputs may leak into the data stream, whether they are answered or not.
    EXPECT_TRUE(data.empty());
  }
}

TEST(Rfc2217Client, AcceptanceRefusalAndBinaryModes) {
  rfc2217_client c;
  byte_vector data, reply;
  // DONT 44, WONT 0 and DONT 0 refuse both the COM port option and binary in each direction.
  const byte_vector refuse = b({255, 254, 44, 255, 252, 0, 255, 254, 0});
  c.receive(refuse.data(), refuse.size(), data, reply);
  EXPECT_TRUE(c.refused());
  EXPECT_FALSE(c.accepted());
  EXPECT_FALSE(c.sending_binary());
  // Refusals are final and draw no reply, which keeps the negotiation from looping.
  EXPECT_TRUE(reply.empty());
  // Outside binary mode a CR goes out as CR NUL, and CR NUL comes in as CR.
  byte_vector out;
  const byte_vector cr = b({13});
  c.encode_data(cr.data(), cr.size(), out);
  EXPECT_EQ(out, b({13, 0}));
  // Because the peer is not sending binary, CR NUL collapses to CR while CR LF passes unchanged:
  // 13,0,13,10 becomes 13,13,10.
  const byte_vector in = b({13, 0, 13, 10});
  c.receive(in.data(), in.size(), data, reply);
  EXPECT_EQ(data, b({13, 13, 10}));

  rfc2217_client d;
  // These are the replies to opening()'s three offers. Accepting all three turns on acceptance and
  // binary in both directions, so encode_data no longer adds NUL after CR.
  const byte_vector accept = b({255, 253, 44, 255, 253, 0, 255, 251, 0});
  d.receive(accept.data(), accept.size(), data, reply);
  EXPECT_TRUE(d.accepted());
  EXPECT_TRUE(d.sending_binary());
  EXPECT_TRUE(d.receiving_binary());
  out.clear();
  d.encode_data(cr.data(), cr.size(), out);
  EXPECT_EQ(out, b({13}));
}

TEST(Rfc2217Client, ModemStateFlowControlAndAcknowledgements) {
  rfc2217_client c;
  EXPECT_FALSE(c.modem_state().has_value());
  byte_vector data, reply;
  // Server-to-client codes are the client codes plus 100: 107 is NOTIFY-MODEMSTATE, 108 and 109
  // suspend and resume output, and 101 acknowledges SET-BAUDRATE.
  const byte_vector in = b({255, 250, 44, 107, 0xB0, 255, 240,   // DCD, DSR, CTS
                            'h', 'i', 255, 255,                   // data with a 255
                            255, 250, 44, 107, 0x34, 255, 240,    // ring ended, carrier gone
                            255, 250, 44, 108, 255, 240,          // suspend
                            255, 250, 44, 101, 0, 0, 9, 96, 255, 240});
  c.receive(in.data(), in.size(), data, reply);
  // The doubled 255 in the data comes out once, and the subnegotiations around the data add
  // nothing to it.
  EXPECT_EQ(data, b({'h', 'i', 255}));
  ASSERT_TRUE(c.modem_state().has_value());
  // Only the latest notification is kept, so 0xB0 is replaced by 0x34.
  EXPECT_EQ(*c.modem_state(), 0x34);
  // take_trailing_ring reports the ring that ended once, then clears it.
  EXPECT_TRUE(c.take_trailing_ring());
  EXPECT_FALSE(c.take_trailing_ring());
  EXPECT_TRUE(c.suspended());
  // The acknowledgement payload is stored per command: 0,0,9,96 is 2400. A command the server
  // never acknowledged, such as SET-PARITY here, gives no value.
  EXPECT_EQ(c.ack(com_port::set_baudrate), b({0, 0, 9, 96}));
  EXPECT_EQ(c.ack_count(com_port::set_baudrate), 1u);
  EXPECT_FALSE(c.ack(com_port::set_parity).has_value());
  const byte_vector resume = b({255, 250, 44, 109, 255, 240});
  c.receive(resume.data(), resume.size(), data, reply);
  EXPECT_FALSE(c.suspended());
}

// A host and a port from 1 to 65535 are both required. An IPv6 host must be in brackets, and a
// trailing slash is allowed. Any other scheme is rejected.
TEST(Rfc2217Url, AcceptsHostAndPortOnly) {
  struct row {
    const char* url;
    bool ok;
    const char* host;
    unsigned port;
  };
  const row rows[] = {
      {"rfc2217://127.0.0.1:7000", true, "127.0.0.1", 7000},
      {"rfc2217://modems.example:2001/", true, "modems.example", 2001},
      {"rfc2217://[::1]:7000", true, "::1", 7000},
      {"rfc2217://127.0.0.1", false, "", 0},
      {"rfc2217://127.0.0.1:0", false, "", 0},
      {"rfc2217://127.0.0.1:65536", false, "", 0},
      {"rfc2217://:7000", false, "", 0},
      {"rfc2217://h:70x", false, "", 0},
      {"telnet://h:23", false, "", 0},
      {"rfc2217://::1:7000", false, "", 0},
  };
  for (const row& r : rows) {
    const auto a = parse_rfc2217_url(r.url);
    EXPECT_EQ(a.has_value(), r.ok) << r.url;
    // Host and port are compared only for rows that should parse.
    if (a && r.ok) {
      EXPECT_EQ(a->host, r.host);
      EXPECT_EQ(a->port, r.port);
    }
  }
}

}  // namespace
}  // namespace dialvet
