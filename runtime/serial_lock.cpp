/*
 * Takes and gives back UUCP-style device lock files. acquire writes this process's pid into a
 * temporary LTMP file and hard-links it to the LCK.. name, so the lock file appears with its
 * content complete or not at all. An existing lock's pid is judged as this process, an ancestor
 * (holding the line for us, without ownership), a live process (refused), or dead or absent
 * (removed as stale and retried, up to three rounds). release deletes the file only when owned and
 * still naming this pid.
 */
#include "runtime/serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dialvet {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Reads a small file without following a symbolic link; false when it
// cannot be read (`err` holds errno).
bool read_small_file(const std::string& path, std::string& content, int& err) {
  // O_NOFOLLOW makes a symbolic link at the path fail with ELOOP, which acquire reports by name;
  // O_NONBLOCK keeps a FIFO there from blocking the open.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = errno;
    return false;
  }
  content.clear();
  char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > 256) break;  // no lock file is that long
  }
  ::close(fd);
  return true;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing. EPERM means the process exists but belongs to another user, so it
  // counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The parent of `pid` from /proc; 0 when unknown.
pid_t parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return 0;
  return static_cast<pid_t>(ppid);
}

}  // namespace

std::string lock_directory_from_env() {
  const char* dir = std::getenv("DIALVET_LOCK_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/var/lock");
}

// Symbolic links are resolved first so that two names for one device share a lock. /dev/pts/3
// gives LCK..pts_3, and a path outside /dev keeps only its last component.
std::string lock_file_name(const std::string& device_path) {
  std::string path = device_path;
  char resolved[PATH_MAX];
  if (::realpath(device_path.c_str(), resolved) != nullptr) path = resolved;
  if (path.rfind("/dev/", 0) == 0) {
    path.erase(0, 5);
  } else {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(0, slash + 1);
  }
  for (char& c : path) {
    if (c == '/') c = '_';
  }
  return "LCK.." + path;
}

pid_t parse_lock_pid(const std::string& content) {
  std::size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t')) ++i;
  if (i < content.size() && content[i] >= '0' && content[i] <= '9') {
    long v = 0;
    while (i < content.size() && content[i] >= '0' && content[i] <= '9') {
      v = v * 10 + (content[i] - '0');
      // "  1234\n" gives 1234; a value above INT_MAX, or zero, gives -1.
      if (v > INT_MAX) return -1;
      ++i;
    }
    return v > 0 ? static_cast<pid_t>(v) : -1;
  }
  if (content.size() == 4) {  // the old binary form, in this machine's order
    std::int32_t v = 0;
    std::memcpy(&v, content.data(), 4);
    return v > 0 ? static_cast<pid_t>(v) : -1;
  }
  return -1;
}

bool is_ancestor(pid_t pid) {
  if (pid <= 1) return false;  // init is everybody's
  pid_t p = ::getppid();
  // Walks at most 128 steps up from the parent through /proc, stopping at init or an unknown
  // parent (0).
  for (int depth = 0; depth < 128 && p > 1; ++depth) {
    if (p == pid) return true;
    p = parent_of(p);
  }
  return false;
}

bool uucp_lock::acquire(const std::string& lock_dir, const std::string& device_path,
                        std::string& error) {
  release();
  path_ = lock_dir + "/" + lock_file_name(device_path);
  const pid_t me = ::getpid();
  const std::string temp = lock_dir + "/LTMP." + std::to_string(me);
  (void)::unlink(temp.c_str());  // a leftover of this pid's earlier life
  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = "cannot make a lock file in " + lock_dir + ": " + errno_text(errno);
    return false;
  }
  char text[16];
  // Writes the pid right-aligned in ten columns plus a newline, the text form that parse_lock_pid
  // reads back.
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(me));
  const std::size_t len = std::strlen(text);
  const bool written = ::write(fd, text, len) == static_cast<ssize_t>(len);
  (void)::fchmod(fd, 0644);  // readable by every program that checks locks
  ::close(fd);
  if (!written) {
    error = "cannot write a lock file in " + lock_dir;
    (void)::unlink(temp.c_str());
    return false;
  }
  bool done = false;
  for (int round = 0; round < 3 && !done; ++round) {
    // link fails with EEXIST when a lock file already exists, and leaves that file untouched.
    if (::link(temp.c_str(), path_.c_str()) == 0) {
      owned_ = true;
      done = true;
      break;
    }
    if (errno != EEXIST) {
      error = "cannot make the lock file " + path_ + ": " + errno_text(errno);
      break;
    }
    std::string content;
    int err = 0;
    if (!read_small_file(path_, content, err)) {
      if (err == ENOENT) continue;  // gone meanwhile: try again
      error = "cannot read the lock file " + path_ + ": " +
              (err == ELOOP ? std::string("it is a symbolic link") : errno_text(err));
      break;
    }
    const pid_t holder = parse_lock_pid(content);
    if (holder == me) {
      owned_ = true;
      done = true;
      break;
    }
    if (holder > 0 && is_ancestor(holder)) {
      // owned_ stays false, so release leaves the ancestor's lock file in place.
      done = true;  // the process that started us holds the line for us
      break;
    }
    if (holder > 0 && process_alive(holder)) {
      error = "in use by process " + std::to_string(holder) + " (lock file " + path_ + ")";
      break;
    }
    // Stale: its process is gone (or it names none). Replace it.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      error = "cannot remove the stale lock file " + path_ + ": " + errno_text(errno);
      break;
    }
  }
  (void)::unlink(temp.c_str());
  // Three rounds that each end with a vanished or removed lock file reach here with no error set.
  if (!done && error.empty()) error = "cannot take the lock file " + path_;
  if (!done) path_.clear();
  return done;
}

void uucp_lock::release() {
  if (owned_) {
    std::string content;
    int err = 0;
    // Rereading the file keeps a lock that now names another pid from being removed.
    if (read_small_file(path_, content, err) && parse_lock_pid(content) == ::getpid()) {
      (void)::unlink(path_.c_str());
    }
  }
  owned_ = false;
  path_.clear();
}

}  // namespace dialvet
