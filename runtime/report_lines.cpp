/*
 * Passes report lines to the platform's report only when one is attached, and builds the facts
 * those lines name: an absolute form of a path, and the system's reason an open or a serial device
 * failed.
 */
#include "runtime/report_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/door_context.h"

namespace dialvet {

void report_error(door_context& ctx, std::string_view line) {
  if (ctx.plat.report != nullptr) ctx.plat.report->error(line);
}

void report_notice(door_context& ctx, std::string_view line) {
  if (ctx.plat.report != nullptr) ctx.plat.report->notice(line);
}

std::string absolute_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::vector<char> buf(4096);
  // When the current directory cannot be read (longer than the 4096-byte buffer, or removed), the
  // path comes back as given rather than failing.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::string(path);
  std::string dir(buf.data());
  if (path.empty()) return dir;
  // Keeps a single separator: a current directory of "/" with "x" gives "/x", while "/home" with
  // "x" gives "/home/x".
  if (dir.back() != '/') dir += '/';
  return dir + std::string(path);
}

std::string open_failure_reason(const std::string& path) {
  int fd;
  // The open is retried when a signal interrupts it, so EINTR is never reported as the reason.
  do {
    // O_NONBLOCK and O_NOCTTY keep the probe from hanging on a FIFO or device, or from making a
    // terminal the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  // Reached when the second attempt succeeds; the descriptor is closed again at once.
  return "no error";
}

std::string device_failure_reason(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return std::strerror(errno);
  // Read and write access are both needed, because the device is used in both directions.
  if (::access(device.c_str(), R_OK | W_OK) != 0) return std::strerror(errno);
  // Both checks passed, so only the generic cause can be given.
  return "it could not be opened or set up as a serial port";
}

}  // namespace dialvet
