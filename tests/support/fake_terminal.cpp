/*
 * Hands the door scripted keys. peek_key and read_key run pump only when no key is queued. pump
 * releases each script step's codes once its expected text appears in output after the previous
 * match.
 */
#include "tests/support/fake_terminal.h"

namespace dialvet::testing {

std::optional<int> fake_terminal::peek_key() {
  if (keys.empty()) pump();
  if (keys.empty()) return std::nullopt;
  return keys.front();
}

int fake_terminal::read_key() {
  if (keys.empty()) pump();
  // If no key is queued even after the script runs, the call returns 0 instead of waiting.
  if (keys.empty()) return 0;
  const int k = keys.front();
  keys.pop_front();
  return k;
}

void fake_terminal::type(std::string_view text) {
  // The unsigned char cast keeps bytes above 127 as codes 128 to 255, not negative values.
  for (char c : text) keys.push_back(static_cast<unsigned char>(c));
}

void fake_terminal::when(std::string expect, std::string text) {
  step s{std::move(expect), {}};
  for (char c : text) s.codes.push_back(static_cast<unsigned char>(c));
  script_.push_back(std::move(s));
}

void fake_terminal::when_key(std::string expect, int code) {
  script_.push_back(step{std::move(expect), {code}});
}

void fake_terminal::pump() {
  while (!script_.empty()) {
    const step& s = script_.front();
    const auto at = output.find(s.expect, seen_);
    if (at == std::string::npos) return;
    seen_ = at + s.expect.size();
    keys.insert(keys.end(), s.codes.begin(), s.codes.end());
    script_.pop_front();
  }
}

}  // namespace dialvet::testing
