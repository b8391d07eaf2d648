#include "config/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dvconfig {
namespace {

int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// 0, or the errno (ENOSPC for a write that stops short).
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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes, gives the old file's permissions, syncs and closes: 0 or the first errno.
int fill(int fd, const std::string& target, std::string_view bytes) {
  int err = write_all(fd, bytes);
  struct stat old {};
  if (err == 0 && ::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
    err = errno;
  }
  if (err == 0) err = sync_fd(fd);
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  return err;
}

}  // namespace

int replace_file(const std::string& path, std::string_view bytes) {
  if (path.empty()) return ENOENT;
  const std::string stem = path + ".new-" + std::to_string(::getpid()) + "-";
  std::string temp;
  int fd = -1;
  for (int n = 0; n < 100 && fd < 0; ++n) {
    temp = stem + std::to_string(n);
    fd = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EAGAIN;  // stray temporary files of a process with our id
  int err = fill(fd, path, bytes);
  if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // The new file is in place; a directory that cannot be synced only means
  // that a power cut may bring the old one back.
  const int dir = open_retry(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    (void)sync_fd(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace dvconfig
