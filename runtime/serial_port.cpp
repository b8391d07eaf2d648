#include "runtime/serial_port.h"

namespace dialvet {

serial_port::~serial_port() { port_close(); }

int serial_port::port_open(std::unique_ptr<serial_link> link, std::size_t ring_size) {
  if (!link || ring_size < 2) return 1;
  {
    std::lock_guard<std::mutex> g(ring_lock_);
    ring_.assign(ring_size, 0);
    head_ = tail_ = 0;
  }
  if (!link->start([this](const std::uint8_t* b, std::size_t n) { receive(b, n); })) {
    std::lock_guard<std::mutex> g(ring_lock_);
    ring_.clear();
    return 1;
  }
  link_ = std::move(link);
  return 0;
}

void serial_port::port_close() {
  if (!link_) return;
  link_->drain();
  link_->stop();
  link_.reset();
  std::lock_guard<std::mutex> g(ring_lock_);
  ring_.clear();
  head_ = tail_ = 0;
}

int serial_port::port_set_line(unsigned port_rate, int even_parity, int data_bits) {
  if (even_parity < 0 || even_parity > 1 || data_bits < 5 || data_bits > 8) return 2;
  if (!link_) return 1;
  switch (port_rate) {
    case 300: case 1200: case 2400: case 4800: case 9600: case 19200: case 38400:
      break;
    default:
      return 2;
  }
  return link_->set_line(port_rate, data_bits, even_parity != 0) ? 0 : 1;
}

void serial_port::receive(const std::uint8_t* bytes, std::size_t count) {
  std::lock_guard<std::mutex> g(ring_lock_);
  if (ring_.empty()) return;
  for (std::size_t i = 0; i < count; ++i) {
    ring_[head_] = bytes[i];
    head_ = (head_ + 1) % ring_.size();
    if (head_ == tail_) tail_ = (tail_ + 1) % ring_.size();  // full: drop the oldest
  }
}

void serial_port::wait_for_cts() {
  while ((link_->status() & modem_status::cts) == 0) {
    check_carrier();
    if (!link_) return;
    clock_.idle();
  }
}

void serial_port::modem_put_char(std::uint8_t byte) {
  if (!link_) return;
  check_carrier();
  if (!link_) return;
  wait_for_cts();
  if (!link_) return;
  link_->write(&byte, 1);
}

void serial_port::modem_put_string(std::string_view text) {
  if (!link_) return;
  check_carrier();
  for (char c : text) {
    if (!link_) return;
    wait_for_cts();
    if (!link_) return;
    const auto byte = static_cast<std::uint8_t>(c);
    link_->write(&byte, 1);
  }
}

int serial_port::modem_get_char() {
  if (!link_) return -1;
  check_carrier();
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

int serial_port::carrier_present() {
  if (!link_) return 0;
  return (link_->status() & modem_status::dcd) ? 1 : 0;
}

void serial_port::check_carrier() {
  if (!link_) return;
  if (!carrier_present() && on_lost_) on_lost_();
}

int serial_port::ring_detected() {
  if (!link_) return 0;
  return (link_->status() & (modem_status::ring | modem_status::trailing_ring)) ? 1 : 0;
}

void serial_port::set_dtr(int on) {
  if (link_) {
    link_->drain();
    link_->set_dtr(on != 0);
  }
  clock_.wait_ticks(9);
}

}  // namespace dialvet
