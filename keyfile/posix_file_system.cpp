/*
 * Implements the manager's file interface over POSIX descriptors. posix_file wraps one descriptor
 * and does positioned reads and writes, data syncs, shrinking, size and identity queries, and an
 * advisory lock on a single byte, retrying every call that EINTR interrupts. The posix_file_system
 * functions turn paths into such files, resolving existing names through resolve_existing_name so
 * that a name differing only in letter case still finds the one file that matches. Each posix_file
 * owns its descriptor and closes it on close() or on destruction, whichever comes first; after
 * close() the descriptor is -1, so size and identity then report failure.
 */
#include "keyfile/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace keyfile {
namespace {

// The byte that carries the advisory lock: past the 4 GB that positions can
// address, so that it never meets a lock that another program takes on the
// records themselves.
constexpr off_t lock_byte = off_t{1} << 32;

// Combines device and inode by XOR, with the device shifted above bit 40. An inode of 0 flips the
// low bit, so such a file never gets 0, the value callers take as failure.
std::uint64_t identity_of(const struct stat& st) {
  return (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino) ^
         (st.st_ino == 0 ? 1 : 0);
}

// After a signal, nanosleep leaves the time still owed in ts, so the loop sleeps only the rest
// instead of starting over.
void pause_ms(long ms) {
  struct timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

class posix_file final : public file {
 public:
  explicit posix_file(int fd) : fd_(fd) {}
  ~posix_file() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads until out is full or the file ends and returns the bytes read, fewer than asked only at
  // end of file. An error returns -1 even when some bytes were already read.
  long read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t r = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
  }
  // Unlike read_at, a failure after some bytes were written returns the partial count; -1 only
  // when nothing was written. A zero return from pwrite ends the loop like an error.
  long write_at(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    std::size_t done = 0;
    while (done < in.size()) {
      const ssize_t r = ::pwrite(fd_, in.data() + done, in.size() - done,
                                 static_cast<off_t>(offset + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return done > 0 ? static_cast<long>(done) : -1;
      done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
  }
  // fdatasync flushes the data and the metadata needed to read it back, but not timestamps.
  bool sync() override {
    int r;
    do {
      r = ::fdatasync(fd_);
    } while (r < 0 && errno == EINTR);
    return r == 0;
  }
  // Only shrinks: a size at or above the current one returns true without touching the file, and a
  // closed file returns false. Example: a 4096-byte file with size 8192 keeps 4096 bytes and
  // returns true.
  bool truncate(std::uint64_t size) override {
    if (fd_ < 0 || this->size() <= size) return fd_ >= 0;
    int r;
    do {
      r = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }
  // UINT64_MAX marks a closed file or a failed fstat.
  std::uint64_t size() override {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(st.st_size);
  }
  bool close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd < 0) return false;
    // close(2) must not be retried on EINTR on Linux: the descriptor is gone.
    return ::close(fd) == 0 || errno == EINTR;
  }
  // Tries without blocking and, on conflict, polls with sleeps of 1, 2, 4, 8 and then 16 ms until
  // the sleeps reach timeout_ms. Example: timeout_ms 20 sleeps 1, 2, 4, 8 and 16 ms (31 in all)
  // and returns timed_out after the sixth refusal; timeout_ms 0 tries once. Errors other than a
  // conflict return failed.
  lock_result lock(lock_kind kind, int timeout_ms) override {
    struct flock fl{};
    fl.l_type = kind == lock_kind::shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = lock_byte;
    fl.l_len = 1;
    long waited = 0;
    long step = 1;
    while (true) {
      // OFD locks require l_pid to be 0, otherwise fcntl fails with EINVAL.
      fl.l_pid = 0;
      if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return lock_result::taken;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EACCES) return lock_result::failed;
      if (waited >= timeout_ms) return lock_result::timed_out;
      pause_ms(step);
      waited += step;
      step = step < 16 ? step * 2 : 16;
    }
  }
  // Releases the lock byte whichever kind was held; errors other than EINTR are ignored.
  void unlock() override {
    struct flock fl{};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = lock_byte;
    fl.l_len = 1;
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
    }
  }
  // 0 reports a closed file or a failed fstat.
  std::uint64_t identity() override {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return identity_of(st);
  }

 private:
  int fd_;
};

// mode only matters together with O_CREAT.
int open_retry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_present(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Gives "." when there is no slash and "/" for a name directly under the root. Example: "/a/b.dat"
// gives "/a" and "/b.dat" gives "/".
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> resolve_existing_name(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (is_present(path)) return path;
  const auto slash = path.rfind('/');
  const std::string dir = directory_of(path);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash has no name to match.
  if (base.empty()) return std::nullopt;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  int matches = 0;
  while (const dirent* ent = ::readdir(d)) {
    // Every entry is scanned, so names differing only in case, such as a.dat and A.DAT looked up
    // as A.Dat, count as two matches and give nothing.
    if (::strcasecmp(ent->d_name, base.c_str()) != 0) continue;
    ++matches;
    // The directory prefix stays as written; only the last component takes the name found on disk.
    found = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ent->d_name;
  }
  ::closedir(d);
  if (matches != 1) return std::nullopt;
  return found;
}

namespace {

// An existing file (same name lookup as resolve_existing_name), opened with
// the access mode `access`.
std::unique_ptr<file> open_existing(const std::string& path, int access) {
  const auto name = resolve_existing_name(path);
  if (!name) return nullptr;
  const int fd = open_retry(name->c_str(), access | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<posix_file>(fd);
}

}  // namespace

// Both open modes go through the case-insensitive lookup and neither creates a file.
std::unique_ptr<file> posix_file_system::open(const std::string& path) {
  return open_existing(path, O_RDWR);
}

std::unique_ptr<file> posix_file_system::open_read_only(const std::string& path) {
  return open_existing(path, O_RDONLY);
}

// Truncates a file of exactly this name. With no case-insensitive lookup, a file whose name
// differs only in case is left alone and a new file is made.
std::unique_ptr<file> posix_file_system::create(const std::string& path) {
  const int fd = open_retry(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<posix_file>(fd);
}

// Reuses an existing file under a unique case-insensitive match, else creates the name as given;
// never truncates.
std::unique_ptr<file> posix_file_system::open_or_create(const std::string& path) {
  const auto name = resolve_existing_name(path);
  const int fd = open_retry(name ? name->c_str() : path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<posix_file>(fd);
}

bool posix_file_system::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Returns false when no file matches or the match is ambiguous.
bool posix_file_system::remove(const std::string& path) {
  const auto name = resolve_existing_name(path);
  if (!name) return false;
  return ::unlink(name->c_str()) == 0;
}

bool posix_file_system::exists(const std::string& path) {
  return resolve_existing_name(path).has_value();
}

// Returns 0 when neither the exact name nor a unique case-insensitive match can be stat'ed.
std::uint64_t posix_file_system::identity(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return identity_of(st);
  const auto name = resolve_existing_name(path);
  if (!name || ::stat(name->c_str(), &st) != 0) return 0;
  return identity_of(st);
}

// fsyncs the directory that holds path, so that a created, renamed or removed entry in it reaches
// the disk.
bool posix_file_system::sync_directory(const std::string& path) {
  const int fd = open_retry(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  int r;
  do {
    r = ::fsync(fd);
  } while (r < 0 && errno == EINTR);
  ::close(fd);
  return r == 0;
}

// Reads the Linux boot identifier, which changes on every boot, and strips trailing newlines and
// blanks; returns "unknown" when it cannot be read.
std::string posix_file_system::boot_id() {
  char text[64] = {};
  const int fd = open_retry("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return "unknown";
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return "unknown";
  std::string id(text, static_cast<std::size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

}  // namespace keyfile
