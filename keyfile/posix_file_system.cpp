#include "keyfile/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace keyfile {
namespace {

class posix_file final : public file {
 public:
  explicit posix_file(int fd) : fd_(fd) {}
  ~posix_file() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool seek(std::uint64_t offset) override {
    return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
  }
  long read(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t r = ::read(fd_, out.data() + done, out.size() - done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
  }
  long write(std::span<const std::uint8_t> in) override {
    std::size_t done = 0;
    while (done < in.size()) {
      const ssize_t r = ::write(fd_, in.data() + done, in.size() - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return done > 0 ? static_cast<long>(done) : -1;
      done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
  }
  bool sync() override {
    int r;
    do {
      r = ::fdatasync(fd_);
    } while (r < 0 && errno == EINTR);
    return r == 0;
  }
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

 private:
  int fd_;
};

int open_retry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool is_regular(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> resolve_existing_name(const std::string& path) {
  if (path.empty()) return std::nullopt;
  if (is_regular(path)) return path;
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return std::nullopt;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  int matches = 0;
  while (const dirent* ent = ::readdir(d)) {
    if (::strcasecmp(ent->d_name, base.c_str()) != 0) continue;
    ++matches;
    found = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ent->d_name;
  }
  ::closedir(d);
  if (matches != 1) return std::nullopt;
  return found;
}

std::unique_ptr<file> posix_file_system::open(const std::string& path) {
  const auto name = resolve_existing_name(path);
  if (!name) return nullptr;
  const int fd = open_retry(name->c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<posix_file>(fd);
}

std::unique_ptr<file> posix_file_system::create(const std::string& path) {
  const int fd = open_retry(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::make_unique<posix_file>(fd);
}

bool posix_file_system::remove(const std::string& path) {
  const auto name = resolve_existing_name(path);
  if (!name) return false;
  return ::unlink(name->c_str()) == 0;
}

}  // namespace keyfile
