// A scripted modem on a fake_line, driven by the virtual clock: when the
// door has sent a text (after the previous step's match), an action runs a
// given number of ticks later (raise carrier and reply, ring, ...).
//
//   fake_modem modem(h.clock, h.caller);
//   modem.after("ATDT~~~5551212\r", 40, [](fake_line& l) {
//     l.carrier(true);
//     l.feed("\r\nCONNECT 2400\r\n");
//   });
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "tests/support/fake_link.h"
#include "tests/support/virtual_clock.h"

namespace dialvet::testing {

class fake_modem {
 public:
  using action = std::function<void(fake_line&)>;
  fake_modem(virtual_clock& clock, fake_line& line);

  void after(std::string sent, unsigned delay_ticks, action what);
  // Runs `what` once the clock reaches `tick`.
  void at_tick(std::uint64_t tick, action what);
  bool done() const { return steps_.empty() && timed_.empty(); }

 private:
  void pump();
  struct step {
    std::string sent;
    unsigned delay;
    action what;
  };
  struct timed {
    std::uint64_t tick;
    action what;
  };
  virtual_clock& clock_;
  fake_line& line_;
  std::deque<step> steps_;
  std::deque<timed> timed_;
  std::size_t seen_ = 0;
};

}  // namespace dialvet::testing
