#include "door/door_files.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "door/activity_log.h"
#include "door/phone_number.h"
#include "keyfile/builtin_defs.h"
#include "keyfile/data_records.h"
#include "keyfile/error_codes.h"
#include "keyfile/file_header.h"
#include "keyfile/manager.h"
#include "keyfile/posix_file_system.h"
#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/door_exit.h"
#include "runtime/dos_files.h"
#include "runtime/drop_file.h"
#include "runtime/report_lines.h"

namespace dialvet {
namespace {

constexpr const char* kCannotOpen = "\r\n\r\nCould Not Open ISAM Files!\r\nError %d, File %d\r\n\r\n";
constexpr std::string_view kOpenLog = "Open_Isam";
constexpr std::string_view kFatalLog = "Fatal";
constexpr std::string_view kUserBase = "USERS";
constexpr std::string_view kDoorBase = "DIALVET";
constexpr std::string_view kDoorData = "DIALVET.DAT";
constexpr int kNodeBuffers = 6;
constexpr int kFiles = 7;
constexpr int kSectorsPerNode = 4;  // nodes of 512 bytes
constexpr unsigned kFailureWait = 90;

// Writes `text` and a zero byte into `field` when it is shorter than the
// field; a text of the field's width fills it without terminator.
template <std::size_t N>
void put_text_field(std::array<std::uint8_t, N>& rec, std::size_t offset, std::size_t width,
                    std::string_view text) {
  const std::size_t n = std::min(text.size(), width);
  std::copy_n(text.begin(), n, rec.begin() + static_cast<std::ptrdiff_t>(offset));
  if (n < width) rec[offset + n] = 0;
}

std::string_view cut_number(std::string_view number) {
  return number.substr(0, std::min<std::size_t>(number.size(), phone_number::length));
}

// Text for the local screen that must reach the sysop even without one.
void tell_sysop(door_context& ctx, std::string_view text) {
  if (ctx.term().headless()) {
    ctx.plat.out << text;
    ctx.plat.out.flush();
  } else {
    local_write(ctx, text);
  }
}

}  // namespace

keyfile::file_def user_file_definition() { return keyfile::users_definition(); }
keyfile::file_def door_file_definition() { return keyfile::dialvet_definition(); }

// Door record, 47 bytes, the whole record of DIALVET.DAT:
//   OFFSET SIZE FIELD          MEANING
//    0     32   useridx        caller_name, zero bytes after it; a 32-character
//                              name fills the field without terminator.
//                              Key of "user_idx".
//   32     14   phone          dial_number, 13 characters (AAA)EEE-NNNN and a
//                              zero byte. Key of "phone_idx" (no duplicates).
//   46      1   verified_flag  1 dial-back and password passed; 0 stored by an
//                              automatic upgrade or the no-call rule.
// Example: "JOHN Q PUBLIC" 00 x19, "(714)555-1212" 00, 01.
door_record make_door_record(std::string_view name, std::string_view number,
                             std::uint8_t verified) {
  door_record r{};
  put_text_field(r, 0, door_name_width, name);
  // 13 characters at most, so its terminator always fits.
  put_text_field(r, door_phone_offset, door_phone_width, cut_number(number));
  r[door_flag_offset] = verified;
  return r;
}

// User record, 652 bytes, owned by the BBS; the door touches only:
//   OFFSET SIZE FIELD     MEANING
//    0     16   first     name field (key material of "user_index")
//   16     16   -         second name field ("user_index", "level_index")
//   91     14   -         home telephone, text and zero byte (13 characters)
//  105     14   -         business telephone, same form
//  128      2   -         security level, signed 16-bit, low byte first
// Bytes after a number's zero byte inside its field are left as they were.
void set_user_fields(user_record& record, std::int16_t level, std::string_view business,
                     std::string_view home) {
  const auto v = static_cast<std::uint16_t>(level);
  record[user_level_offset] = static_cast<std::uint8_t>(v & 0xFF);
  record[user_level_offset + 1] = static_cast<std::uint8_t>(v >> 8);
  // Numbers longer than 13 characters are cut: the field never overflows.
  put_text_field(record, user_business_phone_offset, user_phone_width, cut_number(business));
  put_text_field(record, user_home_phone_offset, user_phone_width, cut_number(home));
}

door_files::door_files(door_context& ctx)
    : ctx_(ctx),
      own_fs_(std::make_unique<keyfile::posix_file_system>()),
      isam_(*own_fs_),
      user_def_(user_file_definition()),
      door_def_(door_file_definition()) {
  install_hooks();
}

door_files::door_files(door_context& ctx, keyfile::file_system& fs)
    : ctx_(ctx), isam_(fs), user_def_(user_file_definition()), door_def_(door_file_definition()) {
  install_hooks();
}

door_files::~door_files() {
  ctx_.close_keyed_files = nullptr;
  ctx_.isam_error_file = nullptr;
}

void door_files::install_hooks() {
  ctx_.close_keyed_files = [this] { (void)close_all(); };
  ctx_.isam_error_file = [this] { return isam_.isam_error_file; };
  isam_.files.set_output([this](std::string_view text) { tell_sysop(ctx_, text); });
  isam_.files.set_fatal_handler([this](int code) {
    log_event(ctx_, code, kFatalLog);
    // The files are not consistent: nothing more is written to them.
    ctx_.close_keyed_files = nullptr;
    // The run stops here: no farewell, whose output to a caller who may be
    // gone could turn the code into a lost-carrier exit. door_exit still
    // gives back the screen and the port.
    ctx_.exiting = true;
    door_exit(ctx_, 1);
  });
}

std::string door_files::in_main_directory(std::string_view name) const {
  const std::string_view dir = ctx_.call.main_directory.view();
  if (dir.empty()) return std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

void door_files::report_open_failure(std::string_view pair) {
  std::string line;
  if (pair.empty()) {
    line = "cannot start the keyed-file manager";
  } else {
    line = "cannot open the keyed-file pair " + absolute_path(pair) + ".DAT/.IDX";
  }
  line += ": error " + std::to_string(isam_.isam_error) + " (" +
          std::string(keyfile::code_meaning(isam_.isam_error, true)) + ")";
  for (std::string_view ext : {".DAT", ".IDX"}) {
    if (pair.empty()) break;
    const std::string file = std::string(pair) + std::string(ext);
    if (file_absent(file)) {
      line += "; " + absolute_path(file) + ": " + open_failure_reason(resolve_path(file));
    }
  }
  report_error(ctx_, line);
  char text[96];
  std::snprintf(text, sizeof text, kCannotOpen, isam_.isam_error, isam_.isam_error_file);
  tell_sysop(ctx_, text);
  log_event(ctx_, isam_.isam_error, kOpenLog);
  ctx_.clk().wait_ticks(kFailureWait);
}

int door_files::open_door_files() {
  if (keyfile::isam_init(isam_, kNodeBuffers, kFiles, kSectorsPerNode) != 0) {
    report_open_failure({});
    return 1;
  }
  user_def_.base_name = in_main_directory(kUserBase);
  if (keyfile::isam_open(isam_, user_def_) != 0) {
    report_open_failure(user_def_.base_name);
    return 1;
  }
  door_def_.base_name = in_main_directory(kDoorBase);
  // A creation of the door file that a crash cut short is undone here (both
  // files removed), so that the look below never takes a half-made pair for
  // a whole one.
  if (keyfile::isam_recover(isam_, door_def_) != 0) {
    report_open_failure(door_def_.base_name);
    return 1;
  }
  if (file_absent(in_main_directory(kDoorData))) {
    const int made = keyfile::isam_create(isam_, door_def_);
    if (made == 0) {
      (void)keyfile::isam_close_file(isam_, door_def_);
    } else if (made != keyfile::err::data_file_exists) {
      report_open_failure(door_def_.base_name);
      return 1;
    }
    // 19: another node made the door file since the look; it is opened below.
  }
  if (keyfile::isam_open(isam_, door_def_) != 0) {
    report_open_failure(door_def_.base_name);
    return 1;
  }
  user_file_ = user_def_.assigned_number;
  door_file_ = door_def_.assigned_number;
  return 0;
}

keyfile::isam_hold door_files::hold_both() {
  const keyfile::file_def* const pairs[] = {&user_def_, &door_def_};
  return keyfile::isam_hold(isam_, pairs, keyfile::lock_kind::exclusive);
}

std::array<std::uint8_t, door_name_width> door_files::caller_key() const {
  std::array<std::uint8_t, door_name_width> key{};
  const std::string_view name = ctx_.call.caller_name.view();
  std::copy_n(name.begin(), std::min(name.size(), key.size()), key.begin());
  return key;
}

int door_files::find_door_record() {
  const auto key = caller_key();
  return keyfile::isam_find(isam_, door_file_ + 1, key, door_buffer_);
}

int door_files::find_phone_owner(std::string_view number) {
  std::array<std::uint8_t, door_phone_width> key{};
  std::copy_n(number.begin(), std::min(number.size(), key.size()), key.begin());
  return keyfile::isam_find(isam_, door_file_ + 2, key, door_buffer_);
}

bool door_files::found_record_is_callers() const {
  const auto key = caller_key();
  return std::equal(key.begin(), key.end(), door_buffer_.begin());
}

int door_files::store_door_record(std::uint8_t verified_flag) {
  store_buffer_ =
      make_door_record(ctx_.call.caller_name.view(), ctx_.verify.dial_number.view(), verified_flag);
  int result = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Looked up afresh: the record found earlier in the call may have been
    // changed by another node, or (the same caller on two nodes) stored.
    const int found = find_door_record();
    if (found == keyfile::err::no_record) {
      result = keyfile::isam_add(isam_, door_file_, store_buffer_);
      break;
    }
    if (found != 0) return found;
    result = keyfile::isam_rewrite(isam_, door_file_, store_buffer_);
    if (result != keyfile::err::record_changed) break;
  }
  (void)find_door_record();
  return result;
}

int door_files::store_door_record() { return store_door_record(ctx_.verify.caller_verified); }

int door_files::read_user_record() {
  // A KOVDOS.DAT that cannot be read is logged with code 0: the keyed files
  // were not asked.
  isam_.isam_error = 0;
  isam_.isam_error_file = 0;
  if (read_kovdos_dat(ctx_) != 0) return 1;
  std::copy_n(ctx_.kovdos.begin() + kovdos_key_offset, user_key_length, user_key_.begin());
  if (keyfile::isam_find(isam_, user_file_ + 1, user_key_, user_buffer_) != 0) return 1;
  user_copy_ = user_buffer_;
  return 0;
}

int door_files::update_user_record(std::int16_t level, std::string_view business,
                                   std::string_view home) {
  set_user_fields(user_copy_, level, business, home);
  int result = keyfile::isam_rewrite(isam_, user_file_, user_copy_);
  if (result == keyfile::err::record_changed) {
    // The BBS wrote the record since the door read it: the three fields go
    // on its new bytes, which are kept otherwise.
    result = keyfile::isam_find(isam_, user_file_ + 1, user_key_, user_buffer_);
    if (result != 0) return result;
    user_copy_ = user_buffer_;
    set_user_fields(user_copy_, level, business, home);
    result = keyfile::isam_rewrite(isam_, user_file_, user_copy_);
  }
  if (result == 0) (void)keyfile::isam_find(isam_, user_file_ + 1, user_key_, user_buffer_);
  return result;
}

namespace {

// A number field of a user record: the text up to its zero byte.
std::string_view user_number_at(const std::uint8_t* record, std::size_t offset) {
  const auto* begin = reinterpret_cast<const char*>(record + offset);
  std::size_t n = 0;
  while (n < user_phone_width && begin[n] != '\0') ++n;
  return {begin, n};
}

bool same_number(const phone_number& a, std::string_view b_text) {
  const phone_number b(b_text);
  if (b.blank()) return false;
  if (a.dialable() && b.dialable()) {
    return a.area() == b.area() && a.exchange() == b.exchange() && a.line() == b.line();
  }
  return a.text() == b.text();
}

}  // namespace

// The user file pass reads USERS.DAT itself, whole records at a time, while
// it holds the pair's shared lock: no other node can be changing the pair
// then, and taking the lock has finished any change a crash cut short, so
// the data file on disk is whole. Records are read between the header area
// and the header's logical end (see data_records.h for the layout: a record
// beginning with 0xFF is deleted). A header that does not describe a
// fixed-length file of 652-byte records sends the pass through the
// keyed-file manager record by record instead.
int door_files::find_number_in_user_file(std::string_view number, bool& found) {
  found = false;
  const phone_number wanted(number);
  if (wanted.blank()) return 0;
  // Without KOVDOS.DAT the caller's own record cannot be told from the
  // others: nothing is searched (the save reports the missing file).
  isam_.isam_error = 0;
  isam_.isam_error_file = 0;
  if (read_kovdos_dat(ctx_) != 0) return 0;
  std::array<std::uint8_t, user_key_length> own{};
  std::copy_n(ctx_.kovdos.begin() + kovdos_key_offset, user_key_length, own.begin());
  // The "user_index" key: name field 2, then name field 1.
  const auto others = [&](const std::uint8_t* r) {
    const bool callers = std::equal(own.begin(), own.begin() + 16, r + 16) &&
                         std::equal(own.begin() + 16, own.end(), r);
    if (callers) return false;
    return same_number(wanted, user_number_at(r, user_home_phone_offset)) ||
           same_number(wanted, user_number_at(r, user_business_phone_offset));
  };
  const keyfile::file_def* const pair[] = {&user_def_};
  const keyfile::isam_hold hold(isam_, pair, keyfile::lock_kind::shared);
  if (hold.status() != 0) return hold.status();

  keyfile::file_entry* const e = isam_.files.use_file(user_file_);
  keyfile::file* const f = e != nullptr ? e->handle.get() : nullptr;
  std::array<std::uint8_t, keyfile::header_size> head{};
  keyfile::file_header h{};
  if (f != nullptr && f->read_at(0, head) == static_cast<long>(head.size())) {
    h = keyfile::decode_header(head.data(), head.size());
  }
  if (h.format_id == keyfile::format_id_value && h.file_kind == keyfile::kind_fixed &&
      h.record_length == user_record_size) {
    constexpr std::size_t kChunkRecords = 256;
    std::vector<std::uint8_t> chunk(kChunkRecords * user_record_size);
    const std::uint64_t end = static_cast<std::uint64_t>(h.logical_end) + 1;
    std::uint64_t at = keyfile::data_header_area(h.record_length);
    while (at + user_record_size <= end) {
      const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), (end - at) / user_record_size * user_record_size);
      const long got = f->read_at(at, std::span<std::uint8_t>(chunk.data(), want));
      if (got < static_cast<long>(user_record_size)) return keyfile::err::short_read;
      const std::size_t whole = static_cast<std::size_t>(got) / user_record_size;
      for (std::size_t i = 0; i < whole; ++i) {
        const std::uint8_t* r = chunk.data() + i * user_record_size;
        if (r[0] == keyfile::deleted_mark) continue;
        if (others(r)) {
          found = true;
          return 0;
        }
      }
      at += whole * user_record_size;
    }
    return 0;
  }
  int r = keyfile::isam_first(isam_, user_file_, scan_buffer_);
  while (r == 0) {
    if (others(scan_buffer_.data())) {
      found = true;
      return 0;
    }
    r = keyfile::isam_next(isam_, user_file_, scan_buffer_);
  }
  return r == keyfile::err::no_record ? 0 : r;
}

int door_files::close_all() { return keyfile::isam_close_all(isam_); }

}  // namespace dialvet
