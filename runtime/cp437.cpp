/*
 * Converts the door's code page 437 output to UTF-8 when the translator is in UTF-8 mode, and
 * passes bytes through untouched otherwise. translate walks the bytes with a state kept in the
 * translator, so escape sequences are copied byte for byte even when split across calls. Other
 * bytes are mapped through cp437_code_point and encoded by append_utf8. locale_is_utf8 reads the
 * character set from a locale name.
 */
#include "runtime/cp437.h"

#include <array>
#include <cctype>

namespace dialvet {
namespace {

// Code points of bytes 0x00-0x1F (as glyphs) and 0x80-0xFF.
constexpr std::array<char16_t, 32> kLow = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr unsigned char kEsc = 0x1B;

// Controls the console acts on rather than shows.
bool acted_on(unsigned char c) {
  return c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D;
}

}  // namespace

char32_t cp437_code_point(std::uint8_t byte) {
  // Bytes 0x20 to 0x7E keep their own value; control bytes and bytes from 0x80 up index the two
  // tables.
  if (byte < 0x20) return kLow[byte];
  if (byte == 0x7F) return 0x2302;
  if (byte >= 0x80) return kHigh[byte - 0x80];
  return byte;
}

void append_utf8(char32_t cp, std::string& out) {
  // Standard UTF-8 encoding by range; e.g. code point 0xE9 takes the two-byte form C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool locale_is_utf8(std::string_view name) {
  const auto dot = name.find('.');
  // Only the part after the first dot and before any '@' counts, lower-cased with dashes dropped,
  // so C.UTF-8 and x.utf8 both match; a name without a dot does not.
  if (dot == std::string_view::npos) return false;
  std::string cs;
  for (char c : name.substr(dot + 1)) {
    if (c == '@') break;
    if (c != '-') cs.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return cs == "utf8";
}

std::string cp437_translator::translate(std::string_view bytes) {
  if (!utf8_) return std::string(bytes);
  std::string out;
  // Room for half again as many bytes, since each glyph takes two or three bytes.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case state::escape:
        out.push_back(ch);
        // The byte after ESC is copied; only '[' starts a CSI sequence, any other ends the escape.
        state_ = c == '[' ? state::csi : state::text;
        continue;
      case state::csi:
        if (c >= 0x20 && c <= 0x7E) {
          out.push_back(ch);
          // Bytes below 0x40 keep the sequence open; a byte from 0x40 to 0x7E ends it.
          if (c >= 0x40) state_ = state::text;
          continue;
        }
        state_ = state::text;  // a broken sequence: the byte is text again
        break;
      case state::text:
        break;
    }
    if (c == kEsc) {
      out.push_back(ch);
      state_ = state::escape;
    } else if (c == 0) {
      // NUL shows nothing.
    } else if (c < 0x80 && (c >= 0x20 ? c != 0x7F : acted_on(c))) {
      // Printable ASCII other than 0x7F, and the controls accepted by acted_on, pass as they are;
      // every other byte becomes the UTF-8 form of its glyph.
      out.push_back(ch);
    } else {
      append_utf8(cp437_code_point(c), out);
    }
  }
  return out;
}

}  // namespace dialvet
