// The key decoder: terminal byte strings to the door's key codes.
#include "runtime/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/local_terminal.h"
#include "runtime/terminfo_keys.h"

namespace dialvet {
namespace {

// Feeds each byte in turn and, when then_timeout is set, calls timeout to flush whatever is still
// held; the codes come back in order.
std::vector<int> decode(key_decoder& d, std::string_view bytes, bool then_timeout = true) {
  std::vector<int> out;
  for (char c : bytes) d.feed(static_cast<std::uint8_t>(c), out);
  if (then_timeout) d.timeout(out);
  return out;
}

// Uses a fresh decoder each time, so no state carries over between cases.
std::vector<int> decode(std::string_view bytes, bool then_timeout = true) {
  key_decoder d;
  return decode(d, bytes, then_timeout);
}

struct sequence_case {
  const char* name;
  std::string bytes;
  int code;
};

// Every form of the same key gives one code: F1 is 315, F10 is 324, Ctrl-F10 359, Home 327, End
// 335, PgUp 329, PgDn 337, Up 328 and Down 336.
TEST(KeyDecoder, XtermVt220AndLinuxConsoleFormsGiveTheSysopKeyCodes) {
  const sequence_case cases[] = {
      {"xterm F1", "\x1BOP", 315},         {"vt220 F1", "\x1B[11~", 315},
      {"linux F1", "\x1B[[A", 315},        {"linux F4", "\x1B[[D", 318},
      {"linux F5", "\x1B[[E", 319},        {"xterm F5", "\x1B[15~", 319},
      {"F8", "\x1B[19~", 322},             {"F10", "\x1B[21~", 324},
      {"xterm Ctrl-F10", "\x1B[21;5~", 359},
      {"xterm Home", "\x1B[H", 327},       {"xterm app Home", "\x1BOH", 327},
      {"linux Home", "\x1B[1~", 327},      {"xterm End", "\x1B[F", 335},
      {"linux End", "\x1B[4~", 335},       {"PgUp", "\x1B[5~", 329},
      {"PgDn", "\x1B[6~", 337},            {"Up", "\x1B[A", 328},
      {"app Up", "\x1BOA", 328},           {"Down", "\x1B[B", 336},
      {"app Down", "\x1BOB", 336},
  };
  for (const auto& c : cases) {
    // Without a timeout: a complete sequence needs no waiting.
    EXPECT_EQ(decode(c.bytes, false), std::vector<int>{c.code}) << c.name;
  }
}

// Ordinary bytes, controls and high bytes such as 0xB0 (176) are returned as they are, while both
// DEL and BS give 8.
TEST(KeyDecoder, PlainBytesAreTheirOwnCodesAndDelIsBackspace) {
  EXPECT_EQ(decode("aZ\r\x03\x0B\x18", false), (std::vector<int>{'a', 'Z', 13, 3, 11, 24}));
  EXPECT_EQ(decode("\x7F\x08", false), (std::vector<int>{8, 8}));
  EXPECT_EQ(decode("\xB0", false), (std::vector<int>{0xB0}));
}

// A lone ESC is held as pending with no output until timeout releases it as 27.
TEST(KeyDecoder, LoneEscWaitsForTheTimeoutAndIs27) {
  key_decoder d;
  EXPECT_TRUE(decode(d, "\x1B", false).empty());
  EXPECT_TRUE(d.pending());
  std::vector<int> out;
  d.timeout(out);
  EXPECT_EQ(out, std::vector<int>{27});
  EXPECT_FALSE(d.pending());
}

// In ESC ESC [ A the first ESC is released as 27 when the second arrives, which then starts the Up
// sequence.
TEST(KeyDecoder, EscFollowedByAnOrdinaryCharacterIsTwoKeys) {
  EXPECT_EQ(decode("\x1Bx", false), (std::vector<int>{27, 'x'}));
  EXPECT_EQ(decode("\x1B\x1B[A", false), (std::vector<int>{27, 328}));
}

TEST(KeyDecoder, SequencesRunTogetherAreSeparated) {
  EXPECT_EQ(decode("\x1B[19~\x1B[A\x1BOPq", false), (std::vector<int>{322, 328, 315, 'q'}));
}

// Sequences with no known code yield nothing, and the byte after each one decodes normally.
TEST(KeyDecoder, UnknownCompleteSequencesAreSwallowedWhole) {
  EXPECT_EQ(decode("\x1B[1;5Ax", false), std::vector<int>{'x'});
  EXPECT_EQ(decode("\x1B[99~y", false), std::vector<int>{'y'});
  EXPECT_EQ(decode("\x1BOzq", false), std::vector<int>{'q'});
}

// On timeout a partial sequence is not discarded; each held byte is released as its own code.
TEST(KeyDecoder, APartialSequenceCutByTheTimeoutComesOutByteByByte) {
  EXPECT_EQ(decode("\x1B[1"), (std::vector<int>{27, '[', '1'}));
}

// An added entry overrides the built-in reading, so ESC [ 1 1 ~ becomes F5 instead of F1; a string
// not starting with ESC is not added, so x stays a plain key.
TEST(KeyDecoder, AddedSequencesTakePrecedenceOverFallbacks) {
  key_decoder d;
  d.add("\x1B[11~", key::f5);
  d.add("\x1BXYZ", key::f8);
  d.add("x", key::f1);  // not an escape sequence: ignored
  EXPECT_EQ(decode(d, "\x1B[11~\x1BXYZx", false), (std::vector<int>{key::f5, key::f8, 'x'}));
}

// After the overlong run is dropped nothing is left pending, so the decoder cannot stay stuck in a
// sequence.
TEST(KeyDecoder, AnOverlongSequenceIsDroppedNotHeldForever) {
  std::string s = "\x1B[";
  s.append(key_decoder::max_sequence, '1');
  key_decoder d;
  const auto out = decode(d, s + "A", false);
  EXPECT_FALSE(d.pending());
  // The first 32 bytes are dropped; what follows is no sequence.
  EXPECT_EQ(out, (std::vector<int>{'1', '1', 'A'}));
}

// Each entry pairs a byte sequence with a key code; an unknown or empty terminal name gives an
// empty list.
TEST(TerminfoKeys, TheXtermAndLinuxEntriesGiveTheFunctionKeys) {
  const auto xterm = terminfo_key_sequences("xterm");
  const auto has = [](const auto& list, std::string_view seq, int code) {
    for (const auto& [s, c] : list) {
      if (s == seq && c == code) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(xterm, "\x1BOP", key::f1));
  EXPECT_TRUE(has(xterm, "\x1B[21~", key::f10));
  const auto linux_console = terminfo_key_sequences("linux");
  EXPECT_TRUE(has(linux_console, "\x1B[[A", key::f1));
  EXPECT_TRUE(has(linux_console, "\x1B[1~", key::home));
  EXPECT_TRUE(terminfo_key_sequences("no-such-terminal-type").empty());
  EXPECT_TRUE(terminfo_key_sequences("").empty());
}

}  // namespace
}  // namespace dialvet
