// The caller log on disk. Every node of the BBS (and the BBS itself)
// appends to the one file CALLER:
//   - Each record is one write() on a descriptor opened with O_APPEND, so
//     the kernel places it at the end of the file at that moment: records of
//     several nodes never interleave or overwrite each other. No lock is
//     taken; the BBS takes none either.
//   - A missing log is created by the open itself (O_CREAT, never O_TRUNC):
//     two nodes creating it at once share the one file. The directory is
//     then synced, so that the name outlives a power cut.
//   - Records are not synced one by one: a killed door loses nothing it
//     wrote, a power cut may lose the last records. A full disk may leave
//     the last record short; nothing mends it (with other writers appending,
//     cutting the file back could cut their records).
#include "door/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "door/whole_file.h"
#include "runtime/door_context.h"
#include "runtime/dos_files.h"

namespace dialvet {
namespace {

// Caller-log record, 73 bytes, no byte-order concerns (text only):
//
//   OFFSET SIZE FIELD     MEANING
//   0      1    0x00
//   1      9    blanks
//   10     5    time      hh:mm, 24-hour clock
//   15     1    0x00
//   16     1    blank
//   17     2    kind      "DR" door event, "ER" error
//   19     1    0x00
//   20     2    blanks
//   22     5    code      decimal, left-aligned, then 0x00
//   27     1    0x00
//   28     3    blanks
//   31     8    file      keyed-file errors: isam_error_file in decimal,
//                         then 0x00; other records: 0x00 then blanks
//   39     32   text      at most 31 characters, then 0x00
//   71     2    "\r\n"
//
// Every byte not named above is a blank (0x20). Example, event 700 at 09:05:
//   00 20*9 "09:05" 00 20 "DR" 00 20 20 "700" 00 20 00 20 20 20 00 20*7
//   "Entered Dialvet Door" 00 20*11 0D 0A
static_assert(log_record_size == 73);

constexpr std::size_t kTimeAt = 10;
constexpr std::size_t kKindAt = 17;
constexpr std::size_t kCodeAt = 22;
constexpr std::size_t kFileAt = 31;
constexpr std::size_t kTextAt = 39;
constexpr std::size_t kTextMax = 31;

struct fixed_event {
  int code;
  std::string_view text;
};
constexpr fixed_event kFixedTexts[] = {
    {700, "Entered Dialvet Door"},     {701, "Long Distance Auto Upgrade"},
    {702, "Trash Can Phone Match"},    {703, "Caller Successfully Verified"},
    {704, "Caller Previously Verified"}, {705, "Verification Retry"},
    {706, "Drop Carrier to Callback"}, {707, "Connection Complete"},
    {708, "Other User's Phone"},       {710, "Changed Home Phone"},
    {711, "Changed Business Phone"},   {713, "Unable to Update User"},
    {714, "No Connect Busy"},          {715, "No Connect Voice"},
    {716, "No Connect No Answer"},
    {717, "Zone Call Auto-Upgrade"},   {725, "Outside Call-Back Hours"},
    {726, "Number of Another User"},
};
// A wrong password entry is a secret: the log gets this text instead.
constexpr std::string_view kWrongPasswordText = "Wrong Password";

// Keyed-file errors whose file number is logged.
constexpr int kFileErrors[] = {2,  4,  10, 12, 14, 31, 35,  36,  37,  38,
                               39, 41, 42, 49, 206, 207, 210, 230, 231};

void put(log_record& r, std::size_t at, std::string_view s) {
  for (std::size_t i = 0; i < s.size() && at + i < r.size(); ++i)
    r[at + i] = static_cast<std::uint8_t>(s[i]);
}

// Writes s followed by a zero byte.
void put_z(log_record& r, std::size_t at, std::string_view s) {
  put(r, at, s);
  r[at + s.size()] = 0;
}

int open_log(const std::string& path, int create) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | create, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

log_record make_log_record(int code, std::string_view text, wall_time when, int error_file) {
  log_record r;
  r.fill(' ');
  char hm[8];
  std::snprintf(hm, sizeof hm, "%02d:%02d", when.hour % 100, when.minute % 100);
  r[0] = 0;
  put_z(r, kTimeAt, std::string_view(hm, 5));
  put_z(r, kKindAt, "DR");
  r[27] = 0;
  r[kFileAt] = 0;
  r[kTextAt] = 0;
  r[71] = '\r';
  r[72] = '\n';
  const int shown = code < -9999 ? -9999 : code;  // five characters at most
  put_z(r, kCodeAt, std::to_string(shown));
  if (text.size() > kTextMax) text = text.substr(0, kTextMax);

  for (const fixed_event& e : kFixedTexts) {
    if (e.code == code) {
      put_z(r, kTextAt, e.text);
      return r;
    }
  }
  if (code == 712) {
    put_z(r, kTextAt, kWrongPasswordText);
    return r;
  }
  put(r, kKindAt, "ER");
  for (int f : kFileErrors) {
    if (f == code) {
      std::string file = std::to_string(error_file);
      if (file.size() > 7) file.resize(7);
      put_z(r, kFileAt, file);
      break;
    }
  }
  put_z(r, kTextAt, text);
  return r;
}

void log_event(door_context& ctx, int code, std::string_view text) {
  ctx.last_event = code;
  if (ctx.event_logged) ctx.event_logged(code);
  const int error_file = ctx.isam_error_file ? ctx.isam_error_file() : 0;
  const log_record r = make_log_record(code, text, ctx.clk().time_of_day(), error_file);
  const std::string path = resolve_path(ctx.call.main_directory.view(), "CALLER");
  int fd = open_log(path, 0);
  if (fd < 0 && errno == ENOENT) {
    fd = open_log(path, O_CREAT);
    if (fd >= 0) (void)sync_directory_of(path);
  }
  if (fd < 0) return;
  ssize_t n;
  do {
    n = ::write(fd, r.data(), r.size());  // one append: records never interleave
  } while (n < 0 && errno == EINTR);
  ::close(fd);
}

}  // namespace dialvet
