// A serial link for tests: the modem side of the door's port. Records what
// the caller receives, DTR changes (with the tick they happened at) and line
// settings; feeds the caller's bytes, at once or by script; carrier, CTS and
// ring are settable. Optionally the "modem" hangs up when DTR drops.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/serial_link.h"

namespace dialvet::testing {

struct fake_line {
  std::string sent;                 // every byte the door wrote
  std::uint8_t status = modem_status::dcd | modem_status::cts;
  bool dtr = true;
  bool hang_up_on_dtr_drop = false;
  bool refuse_start = false;
  bool reports_carrier = true;     // false: a line without carrier detect
  std::string failure;             // why start() failed, when refused
  struct dtr_event {
    bool on;
    std::uint64_t tick;
    std::size_t sent_before;  // bytes sent before the change
  };
  std::vector<dtr_event> dtr_events;
  struct line_setting {
    unsigned rate;
    int data_bits;
    bool even_parity;
  };
  std::vector<line_setting> settings;
  bool started = false;
  bool stopped = false;
  serial_link::receive_sink sink;
  clock* clk = nullptr;

  void carrier(bool on) {
    status = on ? (status | modem_status::dcd) : (status & ~modem_status::dcd);
  }
  // Delivers bytes to the door's ring now.
  void feed(std::string_view bytes);
  // When the door has sent `expect` (after the previous step's point),
  // deliver `reply`.
  void when(std::string expect, std::string reply);
  void pump();
  bool script_done() const { return script_.empty(); }

 private:
  struct step {
    std::string expect;
    std::string reply;
  };
  std::deque<step> script_;
  std::size_t seen_ = 0;
};

class fake_link final : public serial_link {
 public:
  explicit fake_link(std::shared_ptr<fake_line> line) : line_(std::move(line)) {}

  bool start(receive_sink sink) override;
  void stop() override;
  bool set_line(unsigned rate, int data_bits, bool even_parity) override;
  void write(const std::uint8_t* bytes, std::size_t count) override;
  void drain() override {}
  void set_dtr(bool on) override;
  std::uint8_t status() override {
    return line_->reports_carrier ? line_->status
                                  : static_cast<std::uint8_t>(line_->status | modem_status::dcd);
  }
  std::string failure() const override { return line_->failure; }
  bool reports_carrier() const override { return line_->reports_carrier; }

 private:
  std::shared_ptr<fake_line> line_;
};

}  // namespace dialvet::testing
