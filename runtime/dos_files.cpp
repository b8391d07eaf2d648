/*
 * Maps the door's fixed DOS file names onto a case-sensitive file system and reads DOS text files.
 * resolve_path keeps an exact name that exists; otherwise it takes the single directory entry that
 * matches case-insensitively, and file_absent and text_reader::open both go through it.
 * text_reader loads the whole file once and applies the DOS text rules in its constructor. It then
 * hands out words and lines from one read position. word_to_int turns a word into a clamped
 * number.
 */
#include "runtime/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <strings.h>

namespace dialvet {
namespace {

// lstat looks at the name itself, so a symbolic link counts as present even when its target is
// gone.
bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Reads a whole file; nullopt when it cannot be opened. Files larger than
// 16 MiB are read up to that size: no text file of the door is near it.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  // The loop stops once the limit is reached; a last 64 KiB chunk can pass it, and the resize
  // below cuts the surplus.
  constexpr std::size_t kLimit = 16u << 20;
  char buf[65536];
  while (data.size() < kLimit) {
    in.read(buf, sizeof buf);
    // A short final chunk still has a positive gcount and is kept; the read after it yields 0 and
    // ends the loop.
    if (in.gcount() <= 0) break;
    data.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (data.size() > kLimit) data.resize(kLimit);
  return data;
}

std::string dos_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x1A') break;
    // Only a CR directly before an LF is dropped, so CR CR LF becomes CR LF and a lone CR is kept.
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out.push_back(c);
  }
  return out;
}

template <typename T>
T word_to_int(std::string_view w) {
  std::size_t i = 0;
  bool negative = false;
  if (i < w.size() && (w[i] == '-' || w[i] == '+')) negative = w[i++] == '-';
  std::int64_t v = 0;
  for (; i < w.size() && w[i] >= '0' && w[i] <= '9'; ++i) {
    v = v * 10 + (w[i] - '0');
    // The cap keeps v from overflowing on a long digit run and still lies above every target
    // range, so "99999999999" comes out as 32767 for int16.
    if (v > (std::int64_t{1} << 40)) v = std::int64_t{1} << 40;  // far past any range
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<T>::min()) v = std::numeric_limits<T>::min();
  if (v > std::numeric_limits<T>::max()) v = std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string resolve_path(std::string_view dir, std::string_view name) {
  // An empty directory value means the current directory (never "/").
  std::string exact = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
  if (exists(exact)) return exact;
  const std::string d = dir.empty() ? std::string(".") : std::string(dir);
  DIR* dp = ::opendir(d.c_str());
  if (dp == nullptr) return exact;
  std::string found;
  int matches = 0;
  while (dirent* e = ::readdir(dp)) {
    // The length test comes first because strncasecmp limited to name.size() would also accept
    // longer entries that merely start with the name.
    if (std::string_view(e->d_name).size() == name.size() &&
        ::strncasecmp(e->d_name, std::string(name).c_str(), name.size()) == 0) {
      found = e->d_name;
      ++matches;
    }
  }
  ::closedir(dp);
  // No match, or several such as "Door.sys" and "door.SYS", keeps the exact path, which then fails
  // to open.
  if (matches != 1) return exact;
  return dir.empty() ? found : std::string(dir) + "/" + found;
}

std::string resolve_path(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return resolve_path("", path);
  if (slash == 0) return resolve_path("/", path.substr(1));
  return resolve_path(path.substr(0, slash), path.substr(slash + 1));
}

int file_absent(std::string_view path) {
  const std::string p = resolve_path(path);
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // Only a denied open counts as present; any other failure, such as ENOENT, reports the file
  // absent.
  return (errno == EACCES || errno == EPERM) ? 0 : 1;
}

std::optional<text_reader> text_reader::open(const std::string& path) {
  auto raw = slurp(resolve_path(path));
  if (!raw) return std::nullopt;
  return text_reader(std::move(*raw));
}

text_reader::text_reader(std::string contents) : text_(dos_text(contents)) {}

std::optional<std::string> text_reader::word() {
  while (pos_ < text_.size() && (is_blank(text_[pos_]) || text_[pos_] == '\n')) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != '\n') ++pos_;
  return text_.substr(start, pos_ - start);
}

std::optional<std::string> text_reader::line(std::size_t limit) {
  if (pos_ >= text_.size()) return std::nullopt;
  const std::size_t start = pos_;
  while (pos_ < text_.size() && pos_ - start < limit) {
    if (text_[pos_++] == '\n') break;
  }
  return text_.substr(start, pos_ - start);
}

std::optional<std::string> text_reader::whole_line() {
  return line(std::numeric_limits<std::size_t>::max());
}

std::int16_t word_to_int16(std::string_view word) { return word_to_int<std::int16_t>(word); }
std::int32_t word_to_int32(std::string_view word) { return word_to_int<std::int32_t>(word); }

}  // namespace dialvet
