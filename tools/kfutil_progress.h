// A progress line on standard error for kfutil's long commands (load,
// check, rebuild): shown only when standard error is a terminal, not with
// --quiet, and only once the command has run for a second; rewritten in
// place at most five times a second and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace kfutil {

class progress_line {
 public:
  progress_line(std::ostream& err, bool enabled, std::string what)
      : err_(err), enabled_(enabled), what_(std::move(what)), start_(clock::now()) {}
  ~progress_line() { finish(); }
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  // `done` of `total` items (total 0: not known).
  void update(std::uint64_t done, std::uint64_t total = 0) {
    if (!enabled_) return;
    const auto now = clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
      return;
    }
    last_ = now;
    std::string line = "\rkfutil " + what_ + ": " + std::to_string(done);
    if (total != 0) line += " of " + std::to_string(total);
    line += " records ";
    err_ << line << std::flush;
    shown_ = true;
  }
  void finish() {
    if (shown_) err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

 private:
  using clock = std::chrono::steady_clock;
  std::ostream& err_;
  bool enabled_;
  std::string what_;
  clock::time_point start_;
  clock::time_point last_{};
  bool shown_ = false;
};

}  // namespace kfutil
