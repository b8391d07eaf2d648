// A door_report that keeps every line, for tests that check what the sysop
// is told on standard error and in the system log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/door_report.h"

namespace dialvet::testing {

class recording_report : public door_report {
 public:
  void error(std::string_view line) override { errors.emplace_back(line); }
  void notice(std::string_view line) override { notices.emplace_back(line); }

  std::vector<std::string> errors;
  std::vector<std::string> notices;
};

}  // namespace dialvet::testing
