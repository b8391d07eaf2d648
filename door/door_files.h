// door_files: the two keyed files the door works with while it verifies a
// caller, and the routines through which the verification uses them.
//
//   user file  <main_directory>/USERS.DAT, USERS.IDX     (the BBS's own)
//              indexes "user_index", "level_index"
//   door file  <main_directory>/DIALVET.DAT, DIALVET.IDX (the door's)
//              indexes "user_idx", "phone_idx"
//
// A door_files object owns the keyed-file manager (through its ISAM
// context), the two file definitions and the record buffers. While it
// exists it installs the door_context hooks that door_exit (close every
// keyed file) and log_event (isam_error_file) use, and the manager's fatal
// stop (message on the local screen, log record "Fatal", screen and port
// given back without a farewell, exit code 1); it removes the hooks when it
// is destroyed.
//
// The user record is changed only in the level and the two telephone
// fields; every other byte is written back exactly as it was read.
//
// Several nodes may run the door at once on the same main directory: every
// keyed-file operation locks its pair for its own length, and hold_both()
// keeps both pairs locked across a check and the changes that depend on it.
// Each change is durable when it returns.
//
// Results: open_door_files 0 / 1 (failure shown and logged); the finds,
// store_door_record and update_user_record return the ISAM error (0 = done,
// 101 = no such key, 60 lock wait timed out, 64 changed by another process
// twice in a row, 114, the file errors of error_codes.h); read_user_record
// 0 / 1.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "keyfile/isam.h"
#include "keyfile/isam_defs.h"

namespace dialvet {

class door_context;

inline constexpr std::size_t door_record_size = 47;
inline constexpr std::size_t user_record_size = 652;
inline constexpr std::size_t door_name_width = 32;    // useridx
inline constexpr std::size_t door_phone_offset = 32;  // phone
inline constexpr std::size_t door_phone_width = 14;
inline constexpr std::size_t door_flag_offset = 46;   // verified_flag
inline constexpr std::size_t user_home_phone_offset = 91;
inline constexpr std::size_t user_business_phone_offset = 105;
inline constexpr std::size_t user_phone_width = 14;   // 13 characters + terminator
inline constexpr std::size_t user_level_offset = 128;
inline constexpr std::size_t kovdos_key_offset = 48;  // "user_index" key in KOVDOS.DAT
inline constexpr std::size_t user_key_length = 32;

using door_record = std::array<std::uint8_t, door_record_size>;
using user_record = std::array<std::uint8_t, user_record_size>;

// The door's two file definitions with their index definitions; base_name
// is filled in by open_door_files.
[[nodiscard]] keyfile::file_def user_file_definition();
[[nodiscard]] keyfile::file_def door_file_definition();

// Builds a door record: name and number (each cut to its field and ended by
// a zero byte when shorter), the flag, zero bytes elsewhere.
[[nodiscard]] door_record make_door_record(std::string_view name, std::string_view number,
                                           std::uint8_t verified);

// Sets the level and the two telephone numbers in a user record; numbers
// longer than 13 characters are cut to 13. No other byte changes.
void set_user_fields(user_record& record, std::int16_t level, std::string_view business,
                     std::string_view home);

class door_files {
 public:
  // Uses the POSIX file system.
  explicit door_files(door_context& ctx);
  // Requires: `fs` outlives the object (tests put fault-injecting ones here).
  door_files(door_context& ctx, keyfile::file_system& fs);
  ~door_files();
  door_files(const door_files&) = delete;
  door_files& operator=(const door_files&) = delete;

  // Recovers the door file after a crash (a creation cut short is undone),
  // creates it when missing (another node creating it at the same moment is
  // no error), and opens both keyed files.
  [[nodiscard]] int open_door_files();
  // Keeps both keyed files locked (exclusive) until the result is
  // destroyed; its status() is 0 or the ISAM error. Requires: the files are
  // open; nothing waits for the caller, the modem or the clock meanwhile.
  [[nodiscard]] keyfile::isam_hold hold_both();
  // The caller's door record, looked up by caller_name, into door_record().
  [[nodiscard]] int find_door_record();
  // The door record holding `number` (its first 14 bytes), into door_record().
  [[nodiscard]] int find_phone_owner(std::string_view number);
  // Stores the caller's door record with dial_number and `verified_flag`:
  // the caller's record, looked up afresh by name, is rewritten; without one
  // a record is added. Then finds it again. A rewrite refused because
  // another process changed the record since it was found (64) is tried
  // once more after a fresh find.
  [[nodiscard]] int store_door_record(std::uint8_t verified_flag);
  // The same with caller_verified as the flag.
  [[nodiscard]] int store_door_record();
  // The caller's user record (by KOVDOS.DAT's key) into the working copy.
  [[nodiscard]] int read_user_record();
  // Sets the level and the numbers (set_user_fields) in the working copy and
  // rewrites the user record with it. When the BBS changed the record since
  // it was read (64), the record is read again, the fields set on the fresh
  // copy and the rewrite tried once more. A failure leaves the user file as
  // it was.
  [[nodiscard]] int update_user_record(std::int16_t level, std::string_view business,
                                       std::string_view home);
  // One pass over the BBS user file, under its shared lock (other nodes may
  // be writing; the pass sees the file as it is between their changes):
  // sets `found` when `number` is the home or business number of a user
  // other than the caller (KOVDOS.DAT's key). Numbers compare by their ten
  // digits when both are dialable, else as texts; blank numbers never match.
  // 0, or the ISAM error that stopped the pass (`found` then false).
  [[nodiscard]] int find_number_in_user_file(std::string_view number, bool& found);
  // Closes every keyed file and stops the manager.
  [[nodiscard]] int close_all();

  [[nodiscard]] const door_record& found_door_record() const { return door_buffer_; }
  [[nodiscard]] user_record& user_copy() { return user_copy_; }
  [[nodiscard]] int isam_error() const { return isam_.isam_error; }
  [[nodiscard]] int isam_error_file() const { return isam_.isam_error_file; }
  // Whether the door record last found belongs to the current caller.
  [[nodiscard]] bool found_record_is_callers() const;

 private:
  void install_hooks();
  // Tells the sysop (screen, caller log, report) that `pair` (a base path;
  // empty: the manager's start) cannot be used.
  void report_open_failure(std::string_view pair);
  [[nodiscard]] std::string in_main_directory(std::string_view name) const;
  [[nodiscard]] std::array<std::uint8_t, door_name_width> caller_key() const;

  door_context& ctx_;
  std::unique_ptr<keyfile::file_system> own_fs_;
  keyfile::isam_context isam_;
  keyfile::file_def user_def_;
  keyfile::file_def door_def_;
  keyfile::file_no user_file_ = -1;  // data file; +1 user_index, +2 level_index
  keyfile::file_no door_file_ = -1;  // data file; +1 user_idx, +2 phone_idx
  // Record buffers. The one through which a record became current is kept
  // by the ISAM layer as that record's old image: lookups read into
  // door_buffer_ / user_buffer_, new images go in store_buffer_ / user_copy_.
  door_record door_buffer_{};
  door_record store_buffer_{};
  user_record user_buffer_{};
  user_record user_copy_{};
  user_record scan_buffer_{};  // the user file pass's current record
  std::array<std::uint8_t, user_key_length> user_key_{};
};

}  // namespace dialvet
