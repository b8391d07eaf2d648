// Static descriptions of keyed files: a data file and its index file, with
// the key segments that build each index's keys from a record.
//
// A `file_def` belongs to the caller and must outlive the time its keyed
// file is open: the ISAM layer writes `assigned_number` into it at create,
// open and close. The layer copies everything else it needs (segments,
// null-key values) into its own tables when the file is opened, so the
// index definitions may be changed or freed after `isam_open` returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keyfile/file_header.h"  // max_key_length

namespace keyfile {

// Segment kinds (mode AND 0x0F) and flags, as stored in a key segment.
inline constexpr std::uint16_t SEG_BYTES = 0;
inline constexpr std::uint16_t SEG_REVERSED = 1;
inline constexpr std::uint16_t SEG_UPPER = 2;
inline constexpr std::uint16_t SEG_SERIAL = 3;
inline constexpr std::uint16_t SEG_STRING = 4;
inline constexpr std::uint16_t SEG_STRING_UPPER = 5;
inline constexpr std::uint16_t SEG_SIGNED = 8;
inline constexpr std::uint16_t SEG_FLOAT = 9;
inline constexpr std::uint16_t SEG_KIND_MASK = 0x0F;
inline constexpr std::uint16_t SEG_DESCENDING = 0x10;
inline constexpr std::uint16_t SEG_TRANSLATE = 0x20;

inline constexpr int max_segments = 5;
inline constexpr int max_indexes = 10;
inline constexpr int duplicate_suffix_length = 4;
// Only this many characters of `base_name` are used to build file names.
inline constexpr std::size_t base_name_limit = 64;

// One piece of a key. For SEG_STRING / SEG_STRING_UPPER `offset` is the
// number of the zero-terminated string in the record's variable part.
// A negative offset ends the segment list early.
struct key_segment {
  std::int16_t offset = -1;
  std::uint16_t length = 0;
  std::uint16_t mode = SEG_BYTES;
};

struct index_def {
  std::uint16_t key_length = 0;  // bytes, suffix included with duplicates
  std::uint16_t key_type = 0;    // comparison and compression bits
  std::uint16_t duplicates = 0;  // 1 = equal keys allowed
  std::uint16_t null_key_flag = 0;
  std::uint16_t null_key_char = 0x20;  // low byte is used
  std::vector<key_segment> segments;   // segment_count = segments.size()
  std::string index_name;              // for reference only
};

struct file_def {
  std::string base_name;  // path without extension; ".DAT"/".IDX" are added
  std::int16_t wanted_number = -1;
  std::uint16_t record_length = 0;
  std::uint16_t data_extension = 0;
  std::uint16_t data_mode = 0;
  std::uint16_t index_extension = 0;
  std::uint16_t index_mode = 0;
  std::vector<index_def> index_defs;  // index_count = index_defs.size()
  std::string first_field;            // for reference only
  std::string last_field;             // for reference only
  std::int16_t assigned_number = -1;  // set by create/open, -1 when closed

  [[nodiscard]] int index_count() const { return static_cast<int>(index_defs.size()); }
};

// Sum of the segment lengths of `d` (up to the first negative offset).
[[nodiscard]] int segment_total(const index_def& d);

}  // namespace keyfile
