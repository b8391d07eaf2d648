/*
 * Implements the door's port over a serial_link: the link's receiver calls receive, which appends
 * to the ring under ring_lock_, and the door's reads take bytes from the tail under the same lock.
 * Output goes one byte at a time through send_byte, which waits for CTS, and most operations call
 * check_carrier first, so a lost carrier reaches the installed handler before any byte moves.
 * Every operation waits for a successful port_open; after port_close they go back to doing
 * nothing.
 */
#include "runtime/serial_port.h"

namespace dialvet {
namespace {

// Any rate not listed here makes port_set_line return 2 without touching the link.
bool rate_in_table(unsigned rate) {
  switch (rate) {
    case 300: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
      return true;
    default:
      return false;
  }
}

}  // namespace

serial_port::~serial_port() { port_close(); }

int serial_port::port_open(std::unique_ptr<serial_link> link, std::size_t ring_size) {
  open_failure_.clear();
  // A port already open is refused and left as it is; 2 is the least size because one slot always
  // stays empty, so a ring of 2 holds one byte.
  if (!link || ring_size < 2 || link_) return 1;
  {
    std::lock_guard<std::mutex> g(ring_lock_);
    // The ring is ready before start, since the receiver may call receive as soon as it runs.
    ring_.assign(ring_size, 0);
    head_ = tail_ = 0;
  }
  trailing_ring_ = false;
  stalled_ = false;
  command_mode_ = false;
  if (!link->start([this](const std::uint8_t* b, std::size_t n) { receive(b, n); })) {
    // On failure the ring is emptied again, so receive ignores any stray call and ring_capacity
    // reads 0.
    open_failure_ = link->failure();
    std::lock_guard<std::mutex> g(ring_lock_);
    ring_.clear();
    head_ = tail_ = 0;
    return 1;
  }
  // link_ is set only after start succeeds, so is_open stays false on every failure.
  link_ = std::move(link);
  return 0;
}

void serial_port::port_close() {
  if (!link_) return;
  // Taken out first: a carrier handler running from inside the close finds
  // the port closed.
  auto link = std::move(link_);
  // Drained before stop, so queued output leaves before the receiver ends.
  link->drain();
  link->stop();  // the receiver has ended when this returns
  link.reset();
  std::lock_guard<std::mutex> g(ring_lock_);
  ring_.clear();
  head_ = tail_ = 0;
}

int serial_port::port_set_line(unsigned port_rate, int even_parity, int data_bits) {
  // Arguments are checked before the link: port_set_line(9600, 2, 8) gives 2 even while closed,
  // while (9600, 0, 8) gives 1.
  if (even_parity < 0 || even_parity > 1 || data_bits < 5 || data_bits > 8) return 2;
  if (!link_) return 1;
  if (!rate_in_table(port_rate)) return 2;
  return link_->set_line(port_rate, data_bits, even_parity != 0) ? 0 : 1;
}

void serial_port::receive(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::mutex> g(ring_lock_);
  if (ring_.empty()) return;
  for (std::size_t i = 0; i < count; ++i) {
    ring_[head_] = bytes[i];
    head_ = (head_ + 1) % ring_.size();
    // With size 4, head 3 and tail 0, a byte goes to slot 3, head wraps to 0 and meets tail, so
    // tail moves to 1 and three bytes remain.
    if (head_ == tail_) tail_ = (tail_ + 1) % ring_.size();  // full: drop the oldest
  }
}

std::uint8_t serial_port::read_status() {
  const std::uint8_t s = link_->status();
  // Latched here so that ring_detected still reports an end of ring that another status read saw
  // first.
  if (s & modem_status::trailing_ring) trailing_ring_ = true;
  return s;
}

bool serial_port::wait_for_cts() {
  if (read_status() & modem_status::cts) {
    stalled_ = false;
    return true;
  }
  // While stalled, the byte fails at once with no wait; only a CTS seen above clears the stall.
  if (stalled_) return false;
  const std::uint64_t start = clock_.ticks();
  for (;;) {
    // The carrier handler may throw or close the port, hence the link check right after it.
    check_carrier();
    if (!link_) return false;
    if (read_status() & modem_status::cts) return true;
    if (clock_.ticks() - start >= cts_wait_limit) {
      stalled_ = true;
      return false;
    }
    clock_.idle();
  }
}

void serial_port::send_byte(std::uint8_t byte) {
  if (!link_) return;
  // Checked again because the wait ran carrier checks that may have closed the port.
  if (!wait_for_cts() || !link_) return;
  link_->write(&byte, 1);
}

bool serial_port::modem_listens() {
  if (!link_ || command_mode_) return false;
  return (read_status() & modem_status::dcd) != 0;
}

void serial_port::send_command(std::string_view text) {
  if (!link_) return;
  check_carrier();
  for (char c : text) send_byte(static_cast<std::uint8_t>(c));
}

void serial_port::modem_put_char(std::uint8_t byte) {
  if (!link_) return;
  check_carrier();
  if (modem_listens()) send_byte(byte);
}

void serial_port::modem_put_string(std::string_view text) {
  if (!link_) return;
  check_carrier();
  if (!modem_listens()) return;
  for (char c : text) send_byte(static_cast<std::uint8_t>(c));
}

int serial_port::modem_get_char() {
  if (!link_) return -1;
  check_carrier();
  // The carrier check runs before the lock is taken, so the handler never runs with ring_lock_
  // held.
  std::lock_guard<std::mutex> g(ring_lock_);
  if (ring_.empty() || head_ == tail_) return -1;
  const int b = ring_[tail_];
  tail_ = (tail_ + 1) % ring_.size();
  return b;
}

int serial_port::peek_char() {
  if (!link_) return -1;
  std::lock_guard<std::mutex> g(ring_lock_);
  if (ring_.empty() || head_ == tail_) return -1;
  return ring_[tail_];
}

int serial_port::receive_empty() {
  std::lock_guard<std::mutex> g(ring_lock_);
  return head_ == tail_ ? 1 : 0;
}

void serial_port::flush_receive() {
  std::lock_guard<std::mutex> g(ring_lock_);
  head_ = tail_ = 0;
}

std::uint8_t serial_port::status_bits() { return link_ ? read_status() : 0; }

int serial_port::carrier_present() {
  if (!link_) return 0;
  return (read_status() & modem_status::dcd) ? 1 : 0;
}

void serial_port::check_carrier() {
  if (!link_) return;
  if (!carrier_present() && on_lost_) on_lost_();
}

int serial_port::ring_detected() {
  if (!link_) return 0;
  const bool ringing = (read_status() & modem_status::ring) != 0;
  // Reading the latch clears it: a ring that ended between calls yields 1 once, then 0 unless RI
  // is on.
  const bool ended = trailing_ring_;
  trailing_ring_ = false;
  return (ringing || ended) ? 1 : 0;
}

void serial_port::set_dtr(int on) {
  if (link_) {
    link_->drain();
    link_->set_dtr(on != 0);
  }
  clock_.wait_ticks(9);
}

}  // namespace dialvet
