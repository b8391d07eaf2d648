// The serial device link on a pseudo-terminal: what a pseudo-terminal can
// show of it (data both ways, raw mode, the termios flags, the rate table).
// Modem-control lines, CTS flow control and DTR need a real serial port.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "runtime/serial_device.h"
#include "runtime/serial_links.h"
#include "runtime/serial_port.h"
#include "tests/support/virtual_clock.h"

namespace dialvet {
namespace {

// A pseudo-terminal pair: the test holds the master side (the "modem"),
// the link opens the slave by name.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slave_name = ::ptsname(master);
    // Keep the slave open the whole test so that the master never sees a
    // hang-up between the link's opens; set a known cooked state on it.
    keeper = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(keeper, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(keeper, &t), 0);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_oflag |= OPOST;
    t.c_iflag |= ICRNL;
    t.c_cflag |= HUPCL;
    t.c_cflag &= static_cast<tcflag_t>(~(CLOCAL | CRTSCTS));
    ASSERT_EQ(::cfsetspeed(&t, B9600), 0);
    ASSERT_EQ(::tcsetattr(keeper, TCSANOW, &t), 0);
  }
  void TearDown() override {
    if (keeper >= 0) ::close(keeper);
    if (master >= 0) ::close(master);
  }
  termios slave_termios() {
    termios t{};
    EXPECT_EQ(::tcgetattr(keeper, &t), 0);
    return t;
  }
  std::string read_master(std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master = -1;
  int keeper = -1;
  std::string slave_name;
  testing::virtual_clock clock;
};

TEST_F(PtyTest, OpenSetsRawModeWithClocalWithoutHupclAndWithCtsFlowControl) {
  auto link = make_serial_device_link(slave_name);
  ASSERT_TRUE(link->start([](const std::uint8_t*, std::size_t) {}));
  const termios t = slave_termios();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(t.c_cflag & HUPCL, 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  // The rate is left as the BBS set it.
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
  // A pseudo-terminal has no modem-control lines: carrier and CTS read as up.
  EXPECT_EQ(link->status(), modem_status::dcd | modem_status::cts);
  link->stop();
}

TEST_F(PtyTest, DataGoesBothWaysUntranslated) {
  std::mutex m;
  std::condition_variable cv;
  std::string got;
  auto link = make_serial_device_link(slave_name);
  ASSERT_TRUE(link->start([&](const std::uint8_t* b, std::size_t n) {
    std::lock_guard<std::mutex> g(m);
    got.append(reinterpret_cast<const char*>(b), n);
    cv.notify_all();
  }));
  const std::string out("AT\r\n\xFF\x03\x00z", 8);
  link->write(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  link->drain();
  EXPECT_EQ(read_master(out.size()), out);
  const std::string in("\r\nCONNECT\r\x03\x11\x13\xFF", 14);
  ASSERT_EQ(::write(master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  std::unique_lock<std::mutex> g(m);
  EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return got.size() >= in.size(); }));
  EXPECT_EQ(got, in);
  g.unlock();
  link->stop();
}

TEST_F(PtyTest, PortSetLineProgramsTheRateTableAndFraming) {
  serial_port port(clock);
  ASSERT_EQ(port.port_open(make_link(slave_name), 1200), 0);
  struct row {
    unsigned rate;
    speed_t speed;
  };
  const row rows[] = {{300, B300},   {1200, B1200},   {2400, B2400},  {4800, B4800},
                      {9600, B9600}, {19200, B19200}, {38400, B38400}};
  for (const row& r : rows) {
    ASSERT_EQ(port.port_set_line(r.rate, 0, 8), 0) << r.rate;
    const termios t = slave_termios();
    EXPECT_EQ(::cfgetospeed(&t), r.speed) << r.rate;
    EXPECT_EQ(::cfgetispeed(&t), r.speed) << r.rate;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  }
  // 7 data bits with even parity are accepted; a pseudo-terminal always
  // keeps 8 bits without parity, so only a real port shows them.
  ASSERT_EQ(port.port_set_line(2400, 1, 7), 0);
  // A rate outside the table leaves the line as it was.
  EXPECT_EQ(port.port_set_line(14400, 0, 8), 2);
  const termios t = slave_termios();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
  port.port_close();
}

TEST(SerialLinks, MissingDeviceOrBadAddressCannotBeOpened) {
  testing::virtual_clock clock;
  serial_port port(clock);
  EXPECT_EQ(port.port_open(make_link("/nonexistent/ttyS9"), 1200), 1);
  EXPECT_EQ(port.port_open(make_link("/dev/null"), 1200), 1);  // not a terminal
  EXPECT_EQ(make_link("rfc2217://nohost"), nullptr);
  EXPECT_EQ(make_link(""), nullptr);
  EXPECT_EQ(port_variable(0), "DIALVET_COM1");
  EXPECT_EQ(port_variable(1), "DIALVET_COM2");
  EXPECT_EQ(port_variable(2), "");
  EXPECT_EQ(default_device(0), "/dev/ttyS0");
  EXPECT_EQ(default_device(1), "/dev/ttyS1");
  EXPECT_EQ(make_link_factory_from_env()(2), nullptr);
  EXPECT_EQ(make_link_factory_from_env()(-1), nullptr);
}

}  // namespace
}  // namespace dialvet
