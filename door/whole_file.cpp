#include "door/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace dialvet {
namespace {

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of `bytes`: 0, or the errno (ENOSPC for a write that stops short).
int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_fd(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Writes, syncs and closes: 0 or the first errno.
int fill_and_close(int fd, std::string_view bytes) {
  int err = write_all(fd, bytes);
  if (err == 0) err = sync_fd(fd);
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

bool no_hard_links(int err) {
  return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// The fallback: exclusive creation, written in place.
int create_in_place(const std::string& path, std::string_view bytes) {
  const int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return errno;
  const int err = fill_and_close(fd, bytes);
  if (err != 0) {
    ::unlink(path.c_str());
    return err;
  }
  (void)sync_directory_of(path);
  return 0;
}

// A temporary file beside `path` ("NAME.new-PID-N"), created exclusively
// with mode 0666 under the umask: its descriptor, or -1 with `err` set.
int open_temporary(const std::string& path, std::string& temp, int& err) {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const int fd = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      err = errno;
      return -1;
    }
  }
  err = EAGAIN;  // stray temporary files of a process with our id
  return -1;
}

}  // namespace

int create_whole_file(const std::string& path, std::string_view bytes) {
  // Created like the list itself (mode 0666 under the umask), so that the
  // list gets the same permissions.
  std::string temp;
  int err = 0;
  const int fd = open_temporary(path, temp, err);
  if (fd < 0) return err;
  err = fill_and_close(fd, bytes);
  if (err == 0 && ::link(temp.c_str(), path.c_str()) != 0) err = errno;
  ::unlink(temp.c_str());
  if (no_hard_links(err)) return create_in_place(path, bytes);
  if (err != 0) return err;
  // The list is usable now; a directory that cannot be synced only means a
  // power cut may take the name away again, and the list is made anew.
  (void)sync_directory_of(path);
  return 0;
}

int replace_whole_file(const std::string& path, std::string_view bytes) {
  if (path.empty()) return ENOENT;
  std::string temp;
  int err = 0;
  const int fd = open_temporary(path, temp, err);
  if (fd < 0) return err;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  if (err == 0) {
    err = fill_and_close(fd, bytes);
  } else {
    ::close(fd);
  }
  if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // The new file is in place; a directory that cannot be synced only means
  // that a power cut may bring the old one back.
  (void)sync_directory_of(path);
  return 0;
}

bool sync_directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const int fd = open_retry(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = sync_fd(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace dialvet
