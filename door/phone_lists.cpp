// The screening lists on disk. Several nodes may screen numbers at once in
// the same directory:
//   - Reading takes no lock: a list is read whole with one open, and the
//     sysop's editor is the only other writer.
//   - A missing list is created whole or not at all (create_whole_file: a
//     temporary file linked into place, then the directory synced), never
//     over a list another node or the sysop made since the door looked. A
//     node that finds the name taken at its creation reads that list.
//   - A crash while creating leaves no list (the next call makes it) or the
//     whole list, and at most a stray "NAME.new-PID-N" beside it.
#include "door/phone_lists.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "door/activity_log.h"
#include "door/phone_number.h"
#include "door/whole_file.h"
#include "runtime/door_context.h"
#include "runtime/dos_files.h"

namespace dialvet {
namespace {

constexpr std::string_view kNocallLog = "check_nocall";
constexpr std::string_view kLocalLog = "check_ld";
constexpr std::string_view kZoneLog = "check_zone";
// A new list: one short entry for area code 999 only, as DOS text.
constexpr std::string_view kNewList = "9999\r\n";
constexpr int kFileErrorBase = 200;

struct list_info {
  list_kind kind;
  std::string_view name;
  std::string_view log_text;
  int cannot_create;  // result when a missing list cannot be created
  int cannot_open;    // result when an existing list cannot be opened
};

constexpr list_info kNocall{list_kind::nocall, nocall_list_name, kNocallLog, 1, 0};
constexpr list_info kLocal{list_kind::local, local_list_name, kLocalLog, 1, 1};
constexpr list_info kZone{list_kind::zone, zone_list_name, kZoneLog, 0, 0};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int open_retry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void log_file_error(door_context& ctx, const list_info& list, int err) {
  log_event(ctx, kFileErrorBase + dos_error_number(err), list.log_text);
}

// Creates the missing list with its one entry: 0 done, EEXIST when the name
// was taken meanwhile, else the errno.
int create_list(const list_info& list) {
  // Created with the name exactly as it is spelt, in the current directory.
  return create_whole_file(std::string(list.name), kNewList);
}

// Reads the whole list as DOS text: a Ctrl-Z ends it. nullopt with errno set
// when it cannot be opened or read (a directory of that name opens here but
// cannot be read; DOS refuses to open it).
std::optional<std::string> read_list(const std::string& path) {
  const int fd = open_retry(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (const auto eof = text.find('\x1A'); eof != std::string::npos) text.resize(eof);
  return text;
}

int check_list(door_context& ctx, const list_info& list) {
  if (file_absent(list.name)) {
    const int err = create_list(list);
    if (err == 0) return 0;
    // The name taken while the list is still absent: a link that leads
    // nowhere, which the door does not create through.
    const bool taken = err == EEXIST;
    if (!taken || file_absent(list.name)) {
      log_file_error(ctx, list, taken ? ENOENT : err);
      return list.cannot_create;
    }
    // Another node made the list since the look: it is read like any list.
  }
  const auto text = read_list(resolve_path(list.name));
  if (!text) {
    log_file_error(ctx, list, errno);
    return list.cannot_open;
  }
  const std::string_view number = ctx.verify.dial_number.view();
  const std::string_view all = *text;
  std::size_t pos = 0;
  while (pos < all.size()) {
    while (pos < all.size() && is_space(all[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < all.size() && !is_space(all[pos])) ++pos;
    const std::string_view entry = all.substr(start, pos - start);
    if (entry.empty() || entry.size() > list_entry_limit) continue;
    if (list_entry_matches(list.kind, entry, number)) return 1;
  }
  return 0;
}

}  // namespace

bool list_entry_matches(list_kind kind, std::string_view entry, std::string_view number) {
  if (entry.size() < 4) return false;
  const phone_number n(number);
  if (entry.size() <= 5) return pattern_matches_at(entry, n, 1, 3);  // (AAA)
  if (kind != list_kind::nocall) return pattern_matches_text(entry, n.prefix(), true);  // (AAA)EEE
  if (entry.substr(1, 3) == "000") return pattern_matches_at(entry, n, 5, 3);  // (000)EEE
  return pattern_matches_text(entry, number, true);  // (AAA)EEE-NNNN
}

int on_nocall_list(door_context& ctx) { return check_list(ctx, kNocall); }
int on_local_list(door_context& ctx) { return check_list(ctx, kLocal); }
int on_zone_list(door_context& ctx) { return check_list(ctx, kZone); }

int dos_error_number(int linux_errno) {
  switch (linux_errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 2;  // no such file or path
    case ENOMEM:
      return 12;  // not enough memory
    case EMFILE:
    case ENFILE:
      return 24;  // too many open files
    case EDEADLK:
      return 36;  // resource deadlock
    default:
      return 13;  // access denied: read-only, a directory, no permission ...
  }
}

}  // namespace dialvet
