/*
 * Turns what the door sends into scheduled modem actions. Every clock advance calls pump, which
 * matches pending steps in order against line_.sent and queues each matched action at the current
 * tick plus its delay. It then runs every action now due.
 */
#include "tests/support/fake_modem.h"

#include <algorithm>

namespace dialvet::testing {

fake_modem::fake_modem(virtual_clock& clock, fake_line& line) : clock_(clock), line_(line) {
  clock_.on_advance([this] { pump(); });
}

void fake_modem::after(std::string sent, unsigned delay_ticks, action what) {
  steps_.push_back(step{std::move(sent), delay_ticks, std::move(what)});
}

void fake_modem::at_tick(std::uint64_t tick, action what) {
  timed_.push_back(timed{tick, std::move(what)});
  // stable_sort keeps actions that share a tick in the order they were added, and an at_tick call
  // from pump comes before the due check.
  std::stable_sort(timed_.begin(), timed_.end(),
                   [](const timed& a, const timed& b) { return a.tick < b.tick; });
}

void fake_modem::pump() {
  while (!steps_.empty()) {
    const auto at = line_.sent.find(steps_.front().sent, seen_);
    if (at == std::string::npos) break;
    seen_ = at + steps_.front().sent.size();
    at_tick(clock_.ticks() + steps_.front().delay, std::move(steps_.front().what));
    steps_.pop_front();
  }
  while (!timed_.empty() && timed_.front().tick <= clock_.ticks()) {
    action what = std::move(timed_.front().what);
    timed_.pop_front();
    what(line_);
  }
}

}  // namespace dialvet::testing
