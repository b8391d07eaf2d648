#include "runtime/serial_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/serial_lock.h"

namespace dialvet {
namespace {

int retry_ioctl(int fd, unsigned long request, void* arg) {
  int rc;
  do {
    rc = ::ioctl(fd, request, arg);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

int retry_tcsetattr(int fd, int when, const termios& t) {
  int rc;
  do {
    rc = ::tcsetattr(fd, when, &t);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

class serial_device_link final : public serial_link {
 public:
  serial_device_link(std::string path, std::string lock_dir, bool use_stdin)
      : path_(std::move(path)), lock_dir_(std::move(lock_dir)), stdin_(use_stdin) {}
  ~serial_device_link() override { stop(); }

  bool start(receive_sink sink) override;
  void stop() override;
  bool set_line(unsigned rate, int data_bits, bool even_parity) override;
  void write(const std::uint8_t* bytes, std::size_t count) override;
  void drain() override;
  void set_dtr(bool on) override;
  std::uint8_t status() override;
  std::string failure() const override { return failure_; }

 private:
  void receiver();
  bool fail(std::string why) {
    failure_ = (stdin_ ? std::string("standard input") : path_) + ": " + why;
    return false;
  }

  std::string path_;
  std::string lock_dir_;
  bool stdin_;
  std::string failure_;
  uucp_lock lock_;
  termios saved_{};
  bool restore_ = false;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  receive_sink sink_;
  std::thread thread_;
  bool has_modem_lines_ = true;
  bool has_ring_counter_ = true;
  int last_ring_count_ = 0;
};

bool serial_device_link::start(receive_sink sink) {
  failure_.clear();
  // The lock comes first, as other programs take it: a line another
  // program holds is not even opened (opening a line acts on it).
  const auto take_lock = [this]() {
    std::string why;
    if (lock_dir_.empty() || path_.empty() || lock_.acquire(lock_dir_, path_, why)) return true;
    return fail(why);
  };
  int fd;
  if (stdin_) {
    if (!::isatty(0)) return fail("not a terminal device");
    const char* name = ::ttyname(0);
    if (name != nullptr) path_ = name;
    if (!take_lock()) return false;
    fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  } else {
    if (!take_lock()) return false;
    do {
      fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    const int e = errno;
    lock_.release();
    return fail(std::strerror(e));
  }
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    lock_.release();
    return fail("not a terminal device");
  }
  saved_ = t;
  restore_ = stdin_;
  // Raw, keeping the line's rate and framing as they are.
  t.c_iflag &= static_cast<tcflag_t>(
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY));
  t.c_oflag &= static_cast<tcflag_t>(~OPOST);
  t.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  t.c_cflag &= static_cast<tcflag_t>(~HUPCL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (retry_tcsetattr(fd, TCSANOW, t) != 0) {
    const int e = errno;
    ::close(fd);
    lock_.release();
    return fail(std::strerror(e));
  }
  // Writes block (CTS flow control holds them in the kernel); reads are
  // taken by the receiver only when poll says they are there.
  const int flags = ::fcntl(fd, F_GETFL);
  (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    const int e = errno;
    if (restore_) (void)retry_tcsetattr(fd, TCSANOW, saved_);
    ::close(fd);
    lock_.release();
    return fail(std::strerror(e));
  }
  fd_ = fd;
  int bits = 0;
  has_modem_lines_ = retry_ioctl(fd_, TIOCMGET, &bits) == 0;
  if (has_modem_lines_) {
    // DTR and RTS on, as opening the port on a PC does: a door run before
    // may have left DTR low.
    int raise = TIOCM_DTR | TIOCM_RTS;
    (void)retry_ioctl(fd_, TIOCMBIS, &raise);
  }
  serial_icounter_struct ic{};
  has_ring_counter_ = retry_ioctl(fd_, TIOCGICOUNT, &ic) == 0;
  last_ring_count_ = ic.rng;
  sink_ = std::move(sink);
  thread_ = std::thread([this] { receiver(); });
  return true;
}

void serial_device_link::receiver() {
  std::array<std::uint8_t, 1024> buf;
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int rc = ::poll(p, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if (p[0].revents & (POLLERR | POLLNVAL)) return;
    if (p[0].revents == 0) continue;
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0 && errno == EIO) {
      // A pseudo-terminal whose other side is closed: nothing more comes.
      return;
    }
    if (n <= 0) {
      // Nothing to read although poll said so (hang-up on the other side).
      if (p[0].revents & POLLHUP) return;
      continue;
    }
    if (sink_) sink_(buf.data(), static_cast<std::size_t>(n));
  }
}

void serial_device_link::stop() {
  if (fd_ < 0) return;
  drain();
  const std::uint8_t b = 1;
  while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  if (restore_) (void)retry_tcsetattr(fd_, TCSADRAIN, saved_);  // the getty's line as it was
  ::close(fd_);  // HUPCL is clear: DTR stays as it is
  fd_ = -1;
  lock_.release();
}

bool serial_device_link::set_line(unsigned rate, int data_bits, bool even_parity) {
  if (fd_ < 0) return false;
  const speed_t speed = termios_speed(rate);
  if (speed == B0 || data_bits < 5 || data_bits > 8) return false;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return false;
  if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) return false;
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CSTOPB));
  t.c_cflag |= sizes[data_bits - 5];
  if (even_parity) t.c_cflag |= PARENB;
  return retry_tcsetattr(fd_, TCSADRAIN, t) == 0;
}

void serial_device_link::write(const std::uint8_t* bytes, std::size_t count) {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the device is gone; carrier checks will notice
    done += static_cast<std::size_t>(n);
  }
}

// Waits for the output queue to empty, but not forever: with CTS held low
// tcdrain would never return. Once the queue is empty, tcdrain waits for the
// last bytes to leave the transmitter.
void serial_device_link::drain() {
  if (fd_ < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int queued = 0;
    if (retry_ioctl(fd_, TIOCOUTQ, &queued) != 0) break;
    if (queued == 0) {
      while (::tcdrain(fd_) != 0 && errno == EINTR) {
      }
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    pollfd none{-1, 0, 0};
    (void)::poll(&none, 1, 2);  // 2 ms
  }
}

void serial_device_link::set_dtr(bool on) {
  if (fd_ < 0) return;
  drain();
  int bit = TIOCM_DTR;
  (void)retry_ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

std::uint8_t serial_device_link::status() {
  if (fd_ < 0) return 0;
  if (!has_modem_lines_) return modem_status::dcd | modem_status::cts;
  int bits = 0;
  if (retry_ioctl(fd_, TIOCMGET, &bits) != 0) return 0;
  std::uint8_t s = 0;
  if (bits & TIOCM_CD) s |= modem_status::dcd;
  if (bits & TIOCM_RI) s |= modem_status::ring;
  if (bits & TIOCM_CTS) s |= modem_status::cts;
  if (has_ring_counter_) {
    serial_icounter_struct ic{};
    if (retry_ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
      // The driver counts the trailing edges of RI.
      if (ic.rng != last_ring_count_) s |= modem_status::trailing_ring;
      last_ring_count_ = ic.rng;
    }
  }
  return s;
}

}  // namespace

speed_t termios_speed(unsigned rate) {
  switch (rate) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    default: return B0;
  }
}

std::unique_ptr<serial_link> make_serial_device_link(std::string path, std::string lock_dir) {
  return std::make_unique<serial_device_link>(std::move(path), std::move(lock_dir), false);
}

std::unique_ptr<serial_link> make_stdin_link(std::string lock_dir) {
  return std::make_unique<serial_device_link>(std::string(), std::move(lock_dir), true);
}

}  // namespace dialvet
