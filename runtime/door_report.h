// door_report: where the door tells the sysop, beside the local screen, what
// went wrong and how a run ended.
//
// A real run reports on standard error and to the system log; tests record
// the lines. Each line is one complete sentence without a trailing newline,
// naming the file, device or address concerned and the reason. Texts the
// caller sees never go through here.
#pragma once

#include <string_view>

namespace dialvet {

class door_report {
 public:
  virtual ~door_report() = default;
  // Something that stops the door or a step of it.
  virtual void error(std::string_view line) = 0;
  // How a run ended, and other facts worth keeping on an unattended node.
  virtual void notice(std::string_view line) = 0;
};

}  // namespace dialvet
