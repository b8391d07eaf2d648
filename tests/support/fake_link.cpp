/*
 * Implements the fake modem line the door's serial link writes into and the test feeds from. Each
 * fake_link forwards its calls to the fake_line it shares, recording what was sent, the line
 * settings and the DTR changes, while fake_line hands fed bytes to the receive sink set by start.
 * pump plays a script of expect/reply steps in order against everything sent.
 */
#include "tests/support/fake_link.h"

namespace dialvet::testing {

void fake_line::feed(std::string_view bytes) {
  // Before start and after stop there is no sink, so fed bytes are dropped.
  if (!sink) return;
  sink(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void fake_line::when(std::string expect, std::string reply) {
  script_.push_back(step{std::move(expect), std::move(reply)});
}

void fake_line::pump() {
  // Steps fire strictly in order; a step waits until its text appears past the previous match, and
  // several steps can fire in one pump.
  while (!script_.empty() && sink) {
    const step& s = script_.front();
    const auto at = sent.find(s.expect, seen_);
    if (at == std::string::npos) return;
    seen_ = at + s.expect.size();
    // The reply is copied before pop_front destroys the step s refers to.
    const std::string reply = s.reply;
    script_.pop_front();
    feed(reply);
  }
}

bool fake_link::start(receive_sink sink) {
  // refuse_start makes start fail and leaves any sink as it was.
  if (line_->refuse_start) return false;
  line_->sink = std::move(sink);
  line_->started = true;
  return true;
}

void fake_link::stop() {
  line_->stopped = true;
  // Clearing the sink makes later feed and pump calls do nothing.
  line_->sink = nullptr;
}

bool fake_link::set_line(unsigned rate, int data_bits, bool even_parity) {
  line_->settings.push_back({rate, data_bits, even_parity});
  return true;
}

void fake_link::write(const std::uint8_t* bytes, std::size_t count) {
  line_->sent.append(reinterpret_cast<const char*>(bytes), count);
}

void fake_link::set_dtr(bool on) {
  line_->dtr = on;
  // Each change is stamped with the clock's ticks (0 with no clock) and the bytes sent so far,
  // which places it within the output.
  line_->dtr_events.push_back({on, line_->clk ? line_->clk->ticks() : 0, line_->sent.size()});
  // With hang_up_on_dtr_drop set, dropping DTR also drops the carrier.
  if (!on && line_->hang_up_on_dtr_drop) line_->carrier(false);
}

}  // namespace dialvet::testing
