// The serial port's operations over a fake link on the virtual clock: the
// receive ring, CTS flow control, the rate table, DTR and ring detection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/serial_port.h"
#include "tests/support/fake_link.h"
#include "tests/support/virtual_clock.h"

namespace dialvet {
namespace {

using testing::fake_line;
using testing::fake_link;
using testing::virtual_clock;

// The fake line shares the virtual clock, and every clock advance runs the on_tick callbacks. This
// lets a test change the line status while the port is waiting.
class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() : port(clock) {
    line->clk = &clock;
    clock.on_advance([this] {
      for (auto& f : on_tick) f();
    });
  }
  // The second argument is the receive ring's size; a ring of size N holds at most N-1 bytes.
  void open(std::size_t ring = 1200) {
    ASSERT_EQ(port.port_open(std::make_unique<fake_link>(line), ring), 0);
  }
  std::string drain_ring() {
    std::string s;
    // modem_get_char returns a negative value once the ring is empty, which ends the loop.
    for (int b; (b = port.modem_get_char()) >= 0;) s += static_cast<char>(b);
    return s;
  }

  virtual_clock clock;
  std::shared_ptr<fake_line> line = std::make_shared<fake_line>();
  std::vector<std::function<void()>> on_tick;
  serial_port port;
};

TEST_F(SerialPortTest, RingKeeps1199BytesAndThe1200thDropsTheOldest) {
  open();
  std::string bytes;
  for (int i = 0; i < 1199; ++i) bytes += static_cast<char>('a' + i % 26);
  line->feed(bytes);
  EXPECT_EQ(port.receive_empty(), 0);
  EXPECT_EQ(drain_ring(), bytes);

  // 1199 bytes and then Z make 1200 unread bytes in a ring that holds 1199, so the oldest byte,
  // the first 'a', is dropped.
  line->feed(bytes);
  line->feed("Z");  // the 1200th byte unread
  const std::string got = drain_ring();
  EXPECT_EQ(got.size(), 1199u);
  EXPECT_EQ(got, bytes.substr(1) + "Z");
  EXPECT_EQ(port.receive_empty(), 1);
}

TEST_F(SerialPortTest, RingWrapsAroundAndFlushEmptiesIt) {
  open(8);
  line->feed("12345");
  EXPECT_EQ(drain_ring(), "12345");
  // A ring of 8 holds 7 bytes, so of the eight bytes abcdefgh the first, 'a', is dropped.
  // peek_char shows 'b' without removing it.
  line->feed("abcdefgh");  // wraps; 7 kept
  EXPECT_EQ(port.peek_char(), 'b');
  EXPECT_EQ(drain_ring(), "bcdefgh");
  line->feed("xyz");
  // flush_receive discards the unread xyz.
  port.flush_receive();
  EXPECT_EQ(port.receive_empty(), 1);
  EXPECT_EQ(port.modem_get_char(), -1);
}

TEST_F(SerialPortTest, ClosedPortReturnsMinusOneAndSendsNothing) {
  EXPECT_EQ(port.modem_get_char(), -1);
  EXPECT_EQ(port.peek_char(), -1);
  EXPECT_EQ(port.receive_empty(), 1);
  EXPECT_EQ(port.carrier_present(), 0);
  EXPECT_EQ(port.ring_detected(), 0);
  port.modem_put_string("lost");
  port.modem_put_char('x');
  port.port_close();  // nothing to do
  // Without an open port, port_set_line returns 1. That is a different code from 2, which means a
  // bad argument.
  EXPECT_EQ(port.port_set_line(2400, 0, 8), 1);
  EXPECT_FALSE(line->started);
  EXPECT_EQ(line->sent, "");
}

TEST_F(SerialPortTest, OpenFailsWithoutALinkOrWhenTheLinkDoesNotAnswer) {
  EXPECT_EQ(port.port_open(nullptr, 1200), 1);
  line->refuse_start = true;
  EXPECT_EQ(port.port_open(std::make_unique<fake_link>(line), 1200), 1);
  EXPECT_FALSE(port.is_open());
  line->refuse_start = false;
  // A ring of size 1 holds no bytes, so the open is refused.
  EXPECT_EQ(port.port_open(std::make_unique<fake_link>(line), 1), 1);  // no room for a byte
}

TEST_F(SerialPortTest, RateTableAndBadArguments) {
  open();
  struct row {
    unsigned rate;
    int parity;
    int bits;
    int want;
  };
  // Accepted rates run from 300 to 38400. Parity must be 0 or 1, where 1 means even, and data bits
  // must be 5 to 8. Any other value returns 2.
  const row rows[] = {{300, 0, 8, 0},   {1200, 0, 8, 0},  {2400, 1, 7, 0}, {4800, 0, 8, 0},
                      {9600, 0, 8, 0},  {19200, 0, 8, 0}, {38400, 0, 5, 0}, {14400, 0, 8, 2},
                      {57600, 0, 8, 2}, {0, 0, 8, 2},     {2400, 2, 8, 2},  {2400, 0, 9, 2},
                      {2400, 0, 4, 2},  {2400, -1, 8, 2}};
  std::size_t programmed = 0;
  for (const row& r : rows) {
    EXPECT_EQ(port.port_set_line(r.rate, r.parity, r.bits), r.want) << r.rate;
    if (r.want == 0) {
      ++programmed;
      ASSERT_EQ(line->settings.size(), programmed);
      EXPECT_EQ(line->settings.back().rate, r.rate);
      EXPECT_EQ(line->settings.back().data_bits, r.bits);
      EXPECT_EQ(line->settings.back().even_parity, r.parity == 1);
    }
  }
  // Every refused row left the line's settings untouched, so the count equals the rows that
  // returned 0.
  EXPECT_EQ(line->settings.size(), programmed);  // refused rates programmed nothing
}

TEST_F(SerialPortTest, OutputWaitsWhileCtsIsLow) {
  open();
  line->status = modem_status::dcd;  // CTS low
  // CTS rises once the clock reaches 40 ticks. Both bytes go out only after that, which shows the
  // port waited rather than dropping them.
  on_tick.push_back([this] {
    if (clock.ticks() >= 40) line->status |= modem_status::cts;
  });
  port.modem_put_string("AB");
  EXPECT_EQ(line->sent, "AB");
  EXPECT_GE(clock.ticks(), 40u);
}

TEST_F(SerialPortTest, CtsThatNeverReturnsStallsOutputInsteadOfHanging) {
  open();
  line->status = modem_status::dcd;
  port.modem_put_string("ABC");
  // The first byte waits cts_wait_limit ticks and is then given up, and the rest of the string is
  // dropped with almost no further waiting.
  EXPECT_EQ(line->sent, "");
  // Only the first byte waited for the bound.
  EXPECT_GE(clock.ticks(), serial_port::cts_wait_limit);
  EXPECT_LT(clock.ticks(), serial_port::cts_wait_limit + 5);
  line->status |= modem_status::cts;
  port.modem_put_char('D');
  EXPECT_EQ(line->sent, "D");
}

TEST_F(SerialPortTest, CarrierLossIsReportedOncePerStringAndPerByteTaken) {
  open();
  int lost = 0;
  port.set_carrier_lost_handler([&lost] { ++lost; });
  line->carrier(false);
  // The handler runs once for a whole string, once for a single byte sent and once for a byte
  // read.
  port.modem_put_string("hello");
  EXPECT_EQ(lost, 1);
  port.modem_put_char('x');
  EXPECT_EQ(lost, 2);
  (void)port.modem_get_char();
  EXPECT_EQ(lost, 3);
  // The handler chose to go on, but a modem without carrier would take the
  // text as commands: nothing is sent.
  EXPECT_EQ(line->sent, "");
  line->carrier(true);
  port.modem_put_string("hello");
  EXPECT_EQ(line->sent, "hello");
}

TEST_F(SerialPortTest, CommandModeLetsOnlyCommandsThrough) {
  open();
  port.set_command_mode(true);
  port.modem_put_string("Compile Date - 08/11/90");
  port.modem_put_char('x');
  // In command mode, text and bytes from modem_put_string and modem_put_char are discarded; only
  // send_command reaches the line.
  port.send_command("ATH0\r");
  EXPECT_EQ(line->sent, "ATH0\r");
  port.set_command_mode(false);
  port.modem_put_char('x');
  EXPECT_EQ(line->sent, "ATH0\rx");
}

TEST_F(SerialPortTest, SetDtrWaitsNineTicksAndCloseLeavesDtrAsItIs) {
  open();
  port.set_dtr(0);
  // Changing DTR waits nine ticks on the clock and records exactly one DTR event on the line.
  EXPECT_EQ(clock.waited_ticks(), 9u);
  ASSERT_EQ(line->dtr_events.size(), 1u);
  EXPECT_FALSE(line->dtr_events[0].on);
  port.port_close();
  EXPECT_TRUE(line->stopped);
  // port_close stops the link without another DTR event, so DTR stays off as set_dtr left it.
  EXPECT_FALSE(line->dtr);
  EXPECT_EQ(line->dtr_events.size(), 1u);
  EXPECT_FALSE(port.is_open());
}

TEST_F(SerialPortTest, RingIndicatorOrItsTrailingEdgeIsARing) {
  open();
  EXPECT_EQ(port.ring_detected(), 0);
  line->status |= modem_status::ring;
  // While the ring-indicator bit is set, ring_detected reports 1.
  EXPECT_EQ(port.ring_detected(), 1);
  line->status &= static_cast<std::uint8_t>(~modem_status::ring);
  // A trailing edge seen by any status read (here a carrier check) is kept
  // until ring_detected reports it, once.
  line->status |= modem_status::trailing_ring;
  EXPECT_EQ(port.carrier_present(), 1);
  line->status &= static_cast<std::uint8_t>(~modem_status::trailing_ring);
  // The trailing edge seen during carrier_present is latched, so ring_detected reports it once
  // after the bit has cleared, then returns 0.
  EXPECT_EQ(port.ring_detected(), 1);
  EXPECT_EQ(port.ring_detected(), 0);
}

}  // namespace
}  // namespace dialvet
