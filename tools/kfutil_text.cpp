/*
 * Converts between kfutil's text forms and its in-memory structures. parse_definition reads a
 * definition file one line at a time into a file_def. It range-checks each statement as it goes,
 * and only once every line has been read does it check segment bounds and key lengths. The hex
 * helpers turn bytes into lowercase hex and back, and the dump and geometry writers build JSON
 * with ostringstream. A small cursor-based reader parses those JSON lines back; every reader call
 * skips whitespace first. Each parser reports failure as an empty optional plus an error string.
 */
#include "tools/kfutil_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <sstream>

namespace kfutil {

namespace {

// Returns views into `line`, so the words are valid only while the caller's text lives. A blank or
// all-space line gives an empty vector.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Accepts an optional '-' and then decimal, or hex after "0x"/"0X". The prefix is taken only when
// digits follow it, so a bare "0x" is read as decimal and rejected. For example, "-0x10" gives
// -16.
std::optional<long> parse_number(std::string_view w) {
  int base = 10;
  bool negative = false;
  if (!w.empty() && w[0] == '-') {
    negative = true;
    w.remove_prefix(1);
  }
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    w.remove_prefix(2);
  }
  long v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
  // The whole word must be consumed, so "12abc" or a number too large for long gives nothing.
  if (ec != std::errc() || p != w.data() + w.size() || w.empty()) return std::nullopt;
  return negative ? -v : v;
}

// A number in [lo, hi] or an error.
bool number_in(std::string_view w, long lo, long hi, long& out, std::string& what) {
  auto v = parse_number(w);
  if (!v) {
    what.assign(1, '\'').append(w).append("' is not a number");
    return false;
  }
  // Both bounds are inclusive.
  if (*v < lo || *v > hi) {
    what = std::string(w) + " is outside " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  }
  out = *v;
  return true;
}

}  // namespace

std::optional<keyfile::file_def> parse_definition(std::string_view text, std::string& error) {
  keyfile::file_def def;
  // These defaults hold until a statement overrides them. A repeated statement keeps its last
  // value.
  def.data_extension = 4096;
  def.data_mode = 2;
  def.index_extension = 4096;
  def.index_mode = 2;
  bool have_length = false;
  int line_number = 0;
  std::size_t pos = 0;
  // The `<=` lets a last line without '\n' be read. Text ending in '\n' yields one extra empty
  // line, which is skipped. For example, "a\n" is read as "a" and then "".
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Blank and comment-only lines are counted too, so error line numbers match the file.
    ++line_number;
    // Everything from the first '#' on is dropped, so no name can contain '#'.
    if (std::size_t hash = line.find('#'); hash != std::string_view::npos) {
      line = line.substr(0, hash);
    }
    std::vector<std::string_view> w = split_words(line);
    if (w.empty()) continue;
    std::string what;
    // Returns a nullopt_t, which the `return fail(...)` sites turn into an empty optional.
    auto fail = [&](const std::string& msg) {
      error = "line " + std::to_string(line_number) + ": " + msg;
      return std::nullopt;
    };
    const std::string_view kw = w[0];
    long v = 0;
    // Sets `v` and `what` through the captures, so the caller reads the value from `v` after a
    // true result.
    auto one_number = [&](long lo, long hi) {
      if (w.size() != 2) {
        what = std::string(kw) + " takes one number";
        return false;
      }
      return number_in(w[1], lo, hi, v, what);
    };
    if (kw == "record_length" || kw == "data_extension" || kw == "data_mode" ||
        kw == "index_extension" || kw == "index_mode") {
      // record_length must be at least 1, while the other fields may be 0. Every bound is 0xFFFF,
      // so the cast below loses no bits.
      if (!one_number(kw == "record_length" ? 1 : 0, 0xFFFF)) return fail(what);
      auto u = static_cast<std::uint16_t>(v);
      if (kw == "record_length") {
        def.record_length = u;
        have_length = true;
      }
      if (kw == "data_extension") def.data_extension = u;
      if (kw == "data_mode") def.data_mode = u;
      if (kw == "index_extension") def.index_extension = u;
      if (kw == "index_mode") def.index_mode = u;
    } else if (kw == "first_field" || kw == "last_field") {
      if (w.size() != 2) return fail(std::string(kw) + " takes one name");
      (kw == "first_field" ? def.first_field : def.last_field) = std::string(w[1]);
    } else if (kw == "index") {
      if (w.size() != 7) {
        return fail(
            "index takes NAME KEY_LENGTH KEY_TYPE DUPLICATES NULL_KEY_FLAG NULL_KEY_CHAR");
      }
      // The count is checked before any fields are parsed, so the extra index is never added.
      if (def.index_defs.size() >= keyfile::max_indexes) {
        return fail("more than " + std::to_string(keyfile::max_indexes) + " indexes");
      }
      keyfile::index_def d;
      d.index_name = std::string(w[1]);
      long f[5];
      // Upper bounds, in order, for key length, key type, duplicates, null-key flag and null-key
      // char. Duplicates and the flag can therefore only be 0 or 1.
      const long hi[5] = {keyfile::max_key_length, 0xFF, 1, 1, 0xFF};
      for (int i = 0; i < 5; ++i) {
        if (!number_in(w[2 + i], i == 0 ? 1 : 0, hi[i], f[i], what)) return fail(what);
      }
      // Masking with 0xEF clears the 16 bit before the check. For example, 20 becomes 4 and is
      // accepted, while 2 stays 2 and is refused.
      if (const long t = f[1] & 0xEF; t != 0 && t != 1 && t != 4 && t != 8 && t != 12) {
        // The manager would stop at the first key it compares.
        return fail("key type " + std::to_string(f[1]) + " is none of 0, 1, 4, 8, 12 (add 16)");
      }
      d.key_length = static_cast<std::uint16_t>(f[0]);
      d.key_type = static_cast<std::uint16_t>(f[1]);
      d.duplicates = static_cast<std::uint16_t>(f[2]);
      d.null_key_flag = static_cast<std::uint16_t>(f[3]);
      d.null_key_char = static_cast<std::uint16_t>(f[4]);
      def.index_defs.push_back(std::move(d));
    } else if (kw == "segment") {
      // A segment always attaches to the most recently declared index.
      if (def.index_defs.empty()) return fail("segment before any index");
      if (w.size() != 4) return fail("segment takes OFFSET LENGTH MODE");
      auto& segs = def.index_defs.back().segments;
      if (segs.size() >= keyfile::max_segments) {
        return fail("more than " + std::to_string(keyfile::max_segments) + " segments");
      }
      long off = 0, len = 0, mode = 0;
      // The offset limit of 0x7FFF keeps the int16_t cast below non-negative.
      if (!number_in(w[1], 0, 0x7FFF, off, what) ||
          !number_in(w[2], 1, keyfile::max_key_length, len, what) ||
          !number_in(w[3], 0, 0xFFFF, mode, what)) {
        return fail(what);
      }
      const long kind = mode & keyfile::SEG_KIND_MASK;
      const bool known_kind = kind <= keyfile::SEG_STRING_UPPER || kind == keyfile::SEG_SIGNED ||
                              kind == keyfile::SEG_FLOAT;
      // The kind bits must name a known kind, and no bit other than the kind and descending bits
      // may be set.
      if (!known_kind || (mode & ~long{keyfile::SEG_KIND_MASK | keyfile::SEG_DESCENDING}) != 0) {
        return fail("segment mode " + std::to_string(mode) +
                    " is none of 0 to 5, 8 or 9 (add 16 for descending)");
      }
      segs.push_back({static_cast<std::int16_t>(off), static_cast<std::uint16_t>(len),
                      static_cast<std::uint16_t>(mode)});
    } else {
      return fail("unknown statement '" + std::string(kw) + "'");
    }
  }
  // record_length may appear anywhere in the file. That is why the segment bounds are checked
  // here, after every line, and not when each segment is read.
  if (!have_length) {
    error = "record_length is missing";
    return std::nullopt;
  }
  for (const keyfile::index_def& d : def.index_defs) {
    for (const keyfile::key_segment& g : d.segments) {
      const std::uint16_t kind = g.mode & keyfile::SEG_KIND_MASK;
      const bool is_string = kind == keyfile::SEG_STRING || kind == keyfile::SEG_STRING_UPPER;
      // String segments are exempt from the bound. For other kinds, offset 10 with length 8 in a
      // 16-byte record gives 18 > 16 and is refused.
      if (!is_string && g.offset + g.length > def.record_length) {
        error = "index " + d.index_name + ": segment " + std::to_string(g.offset) + " " +
                std::to_string(g.length) + " runs past the end of the " +
                std::to_string(def.record_length) + "-byte record";
        return std::nullopt;
      }
    }
    // An index with duplicates carries a suffix of duplicate_suffix_length bytes in its key that
    // no segment covers. Only the rest must equal the segment total.
    int want = d.key_length - (d.duplicates != 0 ? keyfile::duplicate_suffix_length : 0);
    if (keyfile::segment_total(d) != want) {
      error = "index " + d.index_name + ": segment lengths add up to " +
              std::to_string(keyfile::segment_total(d)) + ", the key needs " +
              std::to_string(want);
      return std::nullopt;
    }
  }
  return def;
}

// Writes two lowercase digits per byte, high nibble first. For example, 0x4A gives "4a", and size
// 0 gives "".
std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  // An odd length gives nothing. An empty string gives an empty vector, not nothing.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]);
    int lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> parse_key_argument(std::string_view arg) {
  // The "hex:" prefix is case-sensitive. A bad hex tail gives nothing, "hex:" alone gives an empty
  // key, and any other argument never fails.
  if (arg.starts_with("hex:")) return from_hex(arg.substr(4));
  return std::vector<std::uint8_t>(arg.begin(), arg.end());
}

namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A small reader for the dump's JSON subset: objects, strings without
// escapes other than \" \\ \uXXXX (ASCII), unsigned integers and null.
class reader {
 public:
  // Keeps only a view, so the text must outlive the reader.
  explicit reader(std::string_view t) : t_(t) {}
  void skip() {
    while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
  }
  // On a mismatch, the position stays just past the skipped whitespace.
  bool eat(char c) {
    skip();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at_end() {
    skip();
    return i_ == t_.size();
  }
  // Does not look at what follows the four letters. With "nullx", the 'x' is left behind and the
  // caller's next eat fails.
  bool peek_null() {
    skip();
    if (t_.substr(i_, 4) == "null") {
      i_ += 4;
      return true;
    }
    return false;
  }
  std::optional<std::string> string() {
    if (!eat('"')) return std::nullopt;
    std::string out;
    while (i_ < t_.size() && t_[i_] != '"') {
      char c = t_[i_++];
      if (c == '\\') {
        if (i_ >= t_.size()) return std::nullopt;
        char e = t_[i_++];
        if (e == 'u') {
          auto v = parse_number("0x" + std::string(t_.substr(i_, 4)));
          // Values above 0x7F are refused. substr only shortens near the end, so the length test
          // rejects an escape with fewer than four characters left.
          if (!v || *v > 0x7F || t_.size() - i_ < 4) return std::nullopt;
          out += static_cast<char>(*v);
          i_ += 4;
        } else if (e == '"' || e == '\\' || e == '/') {
          out += e;
        } else {
          return std::nullopt;
        }
      } else {
        out += c;
      }
    }
    if (!eat('"')) return std::nullopt;
    return out;
  }
  // Takes unsigned decimal digits only, with no sign. They are parsed as 64-bit so that, for
  // example, 4294967296 is seen and refused.
  std::optional<std::uint32_t> number() {
    skip();
    std::size_t start = i_;
    while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(t_.data() + start, t_.data() + i_, v);
    if (ec != std::errc() || start == i_ || v > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// Members are written in the order pos, record, keys, and keys keep their vector order.
// is_geometry_line relies on "pos" coming first.
std::string format_dump_line(const dump_line& line) {
  std::ostringstream out;
  out << "{\"pos\": " << line.pos << ", \"record\": \"" << to_hex(line.record)
      << "\", \"keys\": {";
  bool first = true;
  for (const auto& [name, key] : line.keys) {
    if (!first) out << ", ";
    first = false;
    out << json_string(name) << ": ";
    if (key) {
      out << '"' << to_hex(*key) << '"';
    } else {
      out << "null";
    }
  }
  out << "}}";
  return out.str();
}

std::optional<dump_line> parse_dump_line(std::string_view text, std::string& error) {
  reader r(text);
  dump_line line;
  bool have_pos = false, have_record = false;
  auto bad = [&](const std::string& what) {
    error = what;
    return std::nullopt;
  };
  if (!r.eat('{')) return bad("a dump line is a JSON object");
  // An empty object fails with the same message as an object that lacks "record".
  if (r.eat('}')) return bad("no \"record\" member");
  // Members may come in any order. A repeated pos or record overwrites the earlier one, while a
  // repeated keys member appends.
  do {
    auto name = r.string();
    if (!name || !r.eat(':')) return bad("expected \"name\": value");
    if (*name == "pos") {
      auto v = r.number();
      if (!v) return bad("\"pos\" is not an unsigned number");
      line.pos = *v;
      have_pos = true;
    } else if (*name == "record") {
      auto s = r.string();
      auto b = s ? from_hex(*s) : std::nullopt;
      if (!b) return bad("\"record\" is not a hex string");
      line.record = std::move(*b);
      have_record = true;
    } else if (*name == "keys") {
      if (!r.eat('{')) return bad("\"keys\" is not an object");
      // An empty "keys" object is allowed and adds nothing.
      if (!r.eat('}')) {
        do {
          auto idx = r.string();
          if (!idx || !r.eat(':')) return bad("expected \"index\": key in \"keys\"");
          if (r.peek_null()) {
            line.keys.emplace_back(*idx, std::nullopt);
          } else {
            auto s = r.string();
            auto b = s ? from_hex(*s) : std::nullopt;
            if (!b) return bad("key of " + *idx + " is not a hex string or null");
            line.keys.emplace_back(*idx, std::move(*b));
          }
        } while (r.eat(','));
        if (!r.eat('}')) return bad("unterminated \"keys\"");
      }
    } else {
      return bad("unknown member \"" + *name + "\"");
    }
  } while (r.eat(','));
  // Text after the closing brace makes the whole line fail.
  if (!r.eat('}') || !r.at_end()) return bad("unterminated object or trailing text");
  if (!have_record) return bad("no \"record\" member");
  (void)have_pos;  // the position is informative: load places records anew
  return line;
}

// Casts to unsigned so the uint8_t fields print as numbers, not characters.
std::string format_geometry(const pair_geometry& g) {
  std::ostringstream out;
  out << "{\"geometry\": {\"node_size\": " << g.node_size << ", \"indexes\": {";
  for (std::size_t i = 0; i < g.indexes.size(); ++i) {
    const index_geometry& x = g.indexes[i];
    out << (i == 0 ? "" : ", ") << json_string(x.name) << ": {\"key_type\": "
        << static_cast<unsigned>(x.key_type)
        << ", \"duplicates\": " << static_cast<unsigned>(x.duplicates) << "}";
  }
  out << "}}}";
  return out.str();
}

// Looks only at the first member's name and does not validate the rest. Dump lines begin with
// "pos", so they return false.
bool is_geometry_line(std::string_view text) {
  reader r(text);
  if (!r.eat('{')) return false;
  auto name = r.string();
  return name && *name == "geometry";
}

std::optional<pair_geometry> parse_geometry(std::string_view text, std::string& error) {
  reader r(text);
  pair_geometry g;
  auto bad = [&](const std::string& what) {
    error = "geometry line: " + what;
    return std::nullopt;
  };
  if (!r.eat('{')) return bad("expected {\"geometry\": {...}}");
  auto name = r.string();
  if (!name || *name != "geometry" || !r.eat(':') || !r.eat('{')) {
    return bad("expected {\"geometry\": {...}}");
  }
  bool have_size = false;
  do {
    auto member = r.string();
    if (!member || !r.eat(':')) return bad("expected \"name\": value");
    if (*member == "node_size") {
      auto v = r.number();
      // 0xFF80 (65408) is the largest multiple of 128 that fits in uint16_t. For example, 512
      // passes and 500 fails.
      if (!v || *v < 128 || *v > 0xFF80 || *v % 128 != 0) {
        return bad("node_size is a multiple of 128 from 128 to 65408");
      }
      g.node_size = static_cast<std::uint16_t>(*v);
      have_size = true;
    } else if (*member == "indexes") {
      if (!r.eat('{')) return bad("\"indexes\" is not an object");
      // Inside the do-while, `continue` jumps to the `r.eat(',')` condition, so parsing moves on
      // to the next member.
      if (r.eat('}')) continue;
      do {
        index_geometry x;
        auto iname = r.string();
        if (!iname || !r.eat(':') || !r.eat('{')) return bad("expected \"index\": {...}");
        x.name = *iname;
        // An index object needs at least one field, since an empty {} fails at the name. Fields
        // that are left out stay 0.
        do {
          auto field = r.string();
          auto v = field && r.eat(':') ? r.number() : std::nullopt;
          // Values above 0xFF are refused, which keeps the uint8_t casts exact.
          if (!v || *v > 0xFF) return bad("index " + x.name + ": expected \"field\": number");
          if (*field == "key_type") {
            x.key_type = static_cast<std::uint8_t>(*v);
          } else if (*field == "duplicates") {
            x.duplicates = static_cast<std::uint8_t>(*v);
          } else {
            return bad("index " + x.name + ": unknown member \"" + *field + "\"");
          }
        } while (r.eat(','));
        if (!r.eat('}')) return bad("index " + x.name + ": unterminated object");
        g.indexes.push_back(std::move(x));
      } while (r.eat(','));
      if (!r.eat('}')) return bad("unterminated \"indexes\"");
    } else {
      return bad("unknown member \"" + *member + "\"");
    }
  } while (r.eat(','));
  // The first brace closes the "geometry" object and the second closes the outer one.
  if (!r.eat('}') || !r.eat('}') || !r.at_end()) return bad("unterminated object or trailing text");
  // "indexes" may be missing, but "node_size" is required.
  if (!have_size) return bad("no \"node_size\"");
  return g;
}

}  // namespace kfutil
