/*
 * Builds byte-comparable index keys from records, with no state of its own. build_key_from walks
 * the segments in order, and build_segment writes each one's transformed bytes at the next free
 * place in the key. For an index with duplicates it then appends the record position, and it
 * reports a null key when every segment byte equals the null-key character. make_target_key_in
 * runs the same builder over a flattened copy of the spec, so search values get the same
 * transforms.
 */
#include "keyfile/key_build.h"

#include <algorithm>
#include <cstddef>

namespace keyfile {

// Sums lengths up to the first segment with a negative offset, which ends the list: lengths 4 and
// 6 give 10.
int segment_total(const index_def& d) {
  int total = 0;
  for (const key_segment& s : d.segments) {
    if (s.offset < 0) break;
    total += s.length;
  }
  return total;
}

key_spec key_spec_from(const index_def& def, std::uint16_t fixed_length) {
  key_spec ks;
  std::size_t n = std::min<std::size_t>(def.segments.size(), max_segments);
  for (std::size_t i = 0; i < n; ++i) ks.segments[i] = def.segments[i];
  ks.duplicates = def.duplicates != 0;
  ks.null_key_flag = def.null_key_flag;
  ks.null_key_char = static_cast<std::uint8_t>(def.null_key_char & 0xFF);
  ks.fixed_length = fixed_length;
  return ks;
}

namespace {

// ASCII only: bytes 'a' to 'z' drop by 0x20, every other byte is kept.
std::uint8_t upper(std::uint8_t b) {
  return (b >= 0x61 && b <= 0x7A) ? static_cast<std::uint8_t>(b - 0x20) : b;
}

// Copies string number `index` of the variable part into `out` (at most
// `length` bytes), padding with blanks. Never reads past `record`.
void copy_string(std::span<const std::uint8_t> record, std::size_t start, int index,
                 std::size_t length, bool to_upper, std::uint8_t* out) {
  // String 0 begins at `start`; each zero byte passed counts one string. Index 2 over "AB\0CD\0EF"
  // stops at E.
  std::size_t p = start;
  for (int skipped = 0; skipped < index && p < record.size(); ++p) {
    if (record[p] == 0) ++skipped;
  }
  std::size_t copied = 0;
  // A missing string (p at or past the end) copies nothing.
  while (copied < length && p < record.size() && record[p] != 0) {
    out[copied++] = to_upper ? upper(record[p]) : record[p];
    ++p;
  }
  // Blanks fill the rest; a longer string is cut at `length`.
  std::fill(out + copied, out + length, key_pad_char);
}

// Appends one segment's contribution at `out`; returns false when the
// segment cannot be built.
int build_segment(const key_spec& ks, const key_segment& seg,
                  std::span<const std::uint8_t> record, std::uint8_t* out) {
  const std::uint16_t kind = seg.mode & SEG_KIND_MASK;
  const std::size_t len = seg.length;
  const std::size_t off = static_cast<std::size_t>(seg.offset);
  const bool is_string = kind == SEG_STRING || kind == SEG_STRING_UPPER;
  const bool known = kind <= SEG_STRING_UPPER || kind == SEG_SIGNED || kind == SEG_FLOAT;
  if (!known) return key_bad_segment;
  if ((seg.mode & SEG_TRANSLATE) != 0 && ks.translate == nullptr) return key_bad_segment;
  // For string kinds the offset is a string number, so only the other kinds are checked against
  // the record; the subtraction form cannot overflow.
  if (!is_string && (off > record.size() || len > record.size() - off)) {
    return key_outside_record;
  }
  bool complement = (seg.mode & SEG_DESCENDING) != 0;
  switch (kind) {
    case SEG_BYTES:
    case SEG_SERIAL:
      // Copied as is: store_serial_into writes serials most significant byte first, which already
      // sorts by value.
      std::copy_n(record.data() + off, len, out);
      break;
    case SEG_UPPER:
      for (std::size_t i = 0; i < len; ++i) out[i] = upper(record[off + i]);
      break;
    case SEG_STRING:
    case SEG_STRING_UPPER:
      copy_string(record, ks.fixed_length, seg.offset, len, kind == SEG_STRING_UPPER, out);
      break;
    // Reversing puts the most significant byte of a little-endian value first. Flipping the sign
    // bit makes negatives sort low: -1 (FF FF) becomes 7F FF, 1 (01 00) becomes 80 01.
    default:  // SEG_REVERSED, SEG_SIGNED, SEG_FLOAT: last byte first
      for (std::size_t i = 0; i < len; ++i) out[i] = record[off + len - 1 - i];
      if (len > 0 && kind == SEG_SIGNED) out[0] ^= 0x80;
      // Positive floats get the sign bit set so they sort above negatives; negatives are
      // complemented so larger magnitudes sort lower, and a descending flag toggles that again.
      if (len > 0 && kind == SEG_FLOAT) {
        if ((out[0] & 0x80) == 0) {
          out[0] |= 0x80;
        } else {
          complement = !complement;  // negative: the whole value reverses
        }
      }
      break;
  }
  // Translation comes after the kind's transform and before any complement.
  if ((seg.mode & SEG_TRANSLATE) != 0) {
    for (std::size_t i = 0; i < len; ++i) {
      out[i] = static_cast<std::uint8_t>((*ks.translate)[out[i]] & 0xFF);
    }
  }
  if (complement) {
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
  }
  return 0;
}

}  // namespace

int build_key_from(const key_spec& ks, std::span<const std::uint8_t> record,
                   std::uint32_t position, std::array<std::uint8_t, max_key_length>& out) {
  // Zeroing first keeps every byte past the key length 0.
  out.fill(0);
  std::size_t used = 0;
  for (const key_segment& seg : ks.segments) {
    if (seg.offset < 0) break;
    // Checked before building, so no segment writes past `out`.
    if (seg.length > max_key_length - used) return key_outside_record;
    int r = build_segment(ks, seg, record, out.data() + used);
    if (r < 0) return r;
    used += seg.length;
  }
  const std::size_t segment_bytes = used;
  if (ks.duplicates) {
    if (used + duplicate_suffix_length > max_key_length) return key_outside_record;
    // Most significant byte first, so equal segment bytes order by record position.
    out[used++] = static_cast<std::uint8_t>(position >> 24);
    out[used++] = static_cast<std::uint8_t>(position >> 16);
    out[used++] = static_cast<std::uint8_t>(position >> 8);
    out[used++] = static_cast<std::uint8_t>(position);
  }
  // Only segment bytes are tested, never the position suffix.
  if (ks.null_key_flag == 1 &&
      std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(segment_bytes),
                  [&](std::uint8_t b) { return b == ks.null_key_char; })) {
    return 0;
  }
  return static_cast<int>(used);
}

bool store_serial_into(std::uint16_t serial_field, std::uint32_t serial,
                       std::span<std::uint8_t> record) {
  if (serial_field == 0) return false;
  // The field number is 1-based; 0 means the record has no serial field.
  const std::size_t off = serial_field - 1u;
  if (off > record.size() || record.size() - off < 4) return false;
  record[off] = static_cast<std::uint8_t>(serial >> 24);
  record[off + 1] = static_cast<std::uint8_t>(serial >> 16);
  record[off + 2] = static_cast<std::uint8_t>(serial >> 8);
  record[off + 3] = static_cast<std::uint8_t>(serial);
  return true;
}

int make_target_key_in(const key_spec& ks, std::span<std::uint8_t> buffer) {
  // A copy, so the caller's spec is unchanged. Offsets become running totals: lengths 3 and 5 give
  // offsets 0 and 3.
  key_spec flat = ks;
  std::int16_t next = 0;
  for (key_segment& seg : flat.segments) {
    if (seg.offset < 0) break;
    seg.offset = next;
    next = static_cast<std::int16_t>(next + seg.length);
    const std::uint16_t kind = seg.mode & SEG_KIND_MASK;
    const std::uint16_t flags = seg.mode & static_cast<std::uint16_t>(~SEG_KIND_MASK);
    // Search values sit back to back, not in a variable part, so string kinds become byte kinds,
    // keeping their modifier flags.
    if (kind == SEG_STRING) seg.mode = static_cast<std::uint16_t>(SEG_BYTES | flags);
    if (kind == SEG_STRING_UPPER) seg.mode = static_cast<std::uint16_t>(SEG_UPPER | flags);
  }
  std::array<std::uint8_t, max_key_length> scratch{};
  // Position 0 makes the duplicates suffix zero.
  int n = build_key_from(flat, buffer, 0, scratch);
  if (n <= 0) return n;
  // On a null key or failure the buffer was left untouched above; the key is copied back only when
  // it fits.
  if (static_cast<std::size_t>(n) > buffer.size()) return key_outside_record;
  std::copy_n(scratch.begin(), n, buffer.begin());
  return n;
}

}  // namespace keyfile
