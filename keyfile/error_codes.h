// error_codes: every number the keyed-file manager reports, in one table.
//
// The manager reports failures by number only. Three families share one
// numbering:
//   - codes of `error_code` (file, record and index operations),
//   - codes that only the ISAM layer puts in `isam_error`,
//   - fatal codes, which are never stored: `fatal_stop` prints them and ends
//     the run (see manager.h).
// Each code has a short plain-words meaning for tools (kfutil) and logs; the
// manager itself never prints them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace keyfile {

namespace err {
// --- codes of error_code -------------------------------------------------
inline constexpr int ok = 0;
inline constexpr int key_exists = 2;
inline constexpr int key_other_position = 3;
inline constexpr int key_not_found = 4;
inline constexpr int unique_delete_on_duplicates = 5;
inline constexpr int no_memory = 10;
inline constexpr int bad_start_parameters = 11;
inline constexpr int open_refused = 12;
inline constexpr int bad_file_kind = 13;
inline constexpr int update_flag_set = 14;
inline constexpr int update_flag_63 = 15;
inline constexpr int index_create_refused = 16;
inline constexpr int data_create_refused = 17;
inline constexpr int index_file_exists = 18;
inline constexpr int data_file_exists = 19;
inline constexpr int nodes_too_small = 20;
inline constexpr int record_too_short = 21;
inline constexpr int file_number_range = 22;
inline constexpr int member_range = 23;
inline constexpr int close_refused = 24;
inline constexpr int file_not_open = 26;
inline constexpr int before_first_record = 27;
inline constexpr int key_position_zero = 28;
inline constexpr int position_zero = 29;
inline constexpr int position_beyond_end = 30;
inline constexpr int broken_free_chain = 31;
inline constexpr int already_deleted = 32;
inline constexpr int no_buffer = 33;
inline constexpr int left_link_mismatch = 34;
inline constexpr int seek_failed = 35;
inline constexpr int short_read = 36;
inline constexpr int short_write = 37;
inline constexpr int reopen_refused = 38;
inline constexpr int file_too_large = 39;
inline constexpr int node_size_too_large = 40;
inline constexpr int bad_format_id = 43;
inline constexpr int serials_exhausted = 44;
inline constexpr int key_too_long = 45;
inline constexpr int file_number_in_use = 46;
inline constexpr int not_started = 47;
inline constexpr int wrong_file_kind = 48;
inline constexpr int regrow_reopen_failed = 49;
inline constexpr int bad_key_type = 52;
inline constexpr int read_only = 54;
// Several processes on one pair, and crash safety (see journal.h).
inline constexpr int lock_timeout = 60;
inline constexpr int journal_unusable = 61;
inline constexpr int journal_write_failed = 62;
inline constexpr int file_shorter_than_header = 63;
inline constexpr int record_changed = 64;
inline constexpr int bad_block_mark = 123;
inline constexpr int already_started = 125;
inline constexpr int record_length_overflow = 140;
inline constexpr int space_index_failed = 146;
inline constexpr int space_block_not_free = 147;
inline constexpr int record_longer_than_block = 148;
inline constexpr int buffer_too_short = 153;
inline constexpr int record_length_zero = 154;
inline constexpr int block_not_in_use = 158;
inline constexpr int block_position_zero = 159;

// --- codes that only isam_error takes --------------------------------------
inline constexpr int no_current_record = 100;
inline constexpr int no_record = 101;
inline constexpr int too_many_files_20 = 104;
inline constexpr int undo_failed = 105;
inline constexpr int too_many_indexes = 107;
inline constexpr int too_many_segments = 109;
inline constexpr int record_deleted = 114;
inline constexpr int segment_length_mismatch = 115;
inline constexpr int index_count_mismatch = 124;
inline constexpr int too_many_files_17 = 182;
// isam_error also uses 46 (no free block of file numbers) and 48.

// --- fatal codes (fatal_stop) ---------------------------------------------
inline constexpr int fatal_unwritten_node = 206;
inline constexpr int fatal_search_bounds = 207;
inline constexpr int fatal_child_of_dup_leaf = 209;
inline constexpr int fatal_key_type = 210;
inline constexpr int fatal_negative_count = 211;
inline constexpr int fatal_first_key_zero = 212;
inline constexpr int fatal_last_key_zero = 213;
inline constexpr int fatal_search_no_entry = 214;
inline constexpr int fatal_search_zero = 215;
inline constexpr int fatal_write_negative = 216;
inline constexpr int fatal_add_no_entry = 218;
inline constexpr int fatal_add_zero = 219;
inline constexpr int fatal_delete_no_entry = 220;
inline constexpr int fatal_delete_zero = 221;
inline constexpr int fatal_entry_state = 222;
inline constexpr int fatal_segment_kind = 226;
inline constexpr int fatal_write_member = 230;
inline constexpr int fatal_read_member = 231;
inline constexpr int fatal_entry_number = 232;
inline constexpr int fatal_entry_counts = 233;
inline constexpr int fatal_insert_state = 235;
inline constexpr int fatal_lead_increase = 236;
inline constexpr int fatal_removal = 238;
inline constexpr int fatal_node_zero = 237;
inline constexpr int fatal_too_deep = 240;
}  // namespace err

// Which family a code belongs to.
enum class code_family : std::uint8_t { error_code, isam_only, fatal };

struct code_info {
  int code;
  code_family family;
  std::string_view meaning;  // plain words, no trailing full stop
};

// The whole table, ordered by family then code. Codes that both error_code
// and isam_error use (46, 48) appear once per family.
[[nodiscard]] std::span<const code_info> all_codes();

// Meaning of a code; for 46 and 48, which both families use, the meaning of
// error_code unless `isam` is true. Unknown codes give "unknown code".
[[nodiscard]] std::string_view code_meaning(int code, bool isam = false);

}  // namespace keyfile
