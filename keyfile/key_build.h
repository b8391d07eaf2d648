// Building index keys from records.
//
// A key is the concatenation of up to five segments of a record, each
// transformed so that plain unsigned byte comparison orders the values as
// meant (text as is or upper case, integers and floats by value, any segment
// descending); an index with duplicates appends the record position, most
// significant byte first. The ISAM layer (isam.h) wraps these pure routines
// with its per-index tables: `build_key`, `store_serial`, `make_target_key`.
//
// Nothing here keeps state or owns memory. Every routine takes the record
// as a span and never reads outside it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keyfile/isam_defs.h"

namespace keyfile {

// 256 entries; the low byte of entry b replaces byte b (SEG_TRANSLATE).
using translation_table = std::array<std::uint16_t, 256>;

// Everything one index needs to build its keys.
struct key_spec {
  std::array<key_segment, max_segments> segments{};  // ended by offset < 0
  bool duplicates = false;
  std::uint16_t null_key_flag = 0;
  std::uint8_t null_key_char = 0x20;
  // Length of the fixed part of the owner's records: the variable part, in
  // which the string segments live, starts here.
  std::uint16_t fixed_length = 0;
  // Table for SEG_TRANSLATE; a segment with that flag and no table is a
  // segment kind that cannot be built (key_bad_segment).
  const translation_table* translate = nullptr;
};

// The pad character of string segments (also what trailing-pad compression
// removes); never the null-key character.
inline constexpr std::uint8_t key_pad_char = 0x20;

// Results of build_key_from below zero.
inline constexpr int key_bad_segment = -1;  // undefined kind, or no table
inline constexpr int key_outside_record = -2;  // a byte segment past the end

// Fills `ks` from an index definition (segments past max_segments are
// ignored; the ISAM layer refuses such definitions before this).
[[nodiscard]] key_spec key_spec_from(const index_def& def, std::uint16_t fixed_length);

// Builds the key of `record` for `ks` into `out`:
//   > 0  the key length (segment lengths, plus 4 with duplicates);
//   0    a null key: the record has no entry in this index;
//   < 0  key_bad_segment or key_outside_record; `out` is then unspecified.
// Bytes of `out` past the key length are set to 0.
// A string segment whose string is missing (fewer strings in the variable
// part than its number asks for) contributes only blanks; a last string
// without its zero byte ends at the end of the record.
[[nodiscard]] int build_key_from(const key_spec& ks, std::span<const std::uint8_t> record,
                                 std::uint32_t position,
                                 std::array<std::uint8_t, max_key_length>& out);

// Writes `serial` most significant byte first as 4 bytes at record offset
// `serial_field` - 1. Returns false (and writes nothing) when `serial_field`
// is 0 or the 4 bytes do not fit in the record.
[[nodiscard]] bool store_serial_into(std::uint16_t serial_field, std::uint32_t serial,
                                     std::span<std::uint8_t> record);

// Turns search values laid out back to back in segment order (each in its
// record form) into key form, in place. String segments are taken as plain
// byte (or upper-case) segments. Returns the key length, 0 for a null key
// (the buffer is then unchanged), or a negative result as build_key_from.
// Requires: `buffer` holds at least the segment total (plus 4 with
// duplicates: the suffix is written as 0); shorter buffers give
// key_outside_record.
[[nodiscard]] int make_target_key_in(const key_spec& ks, std::span<std::uint8_t> buffer);

}  // namespace keyfile
