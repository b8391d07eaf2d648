// key_probe: the local terminal layer alone. Takes the screen over as the
// door does, then prints the code of every key read ("key=N") until 'q'.
// Used by the terminal tests to see exactly what the door would get.
#include <cstdio>
#include <string>

#include "runtime/posix_terminal.h"

int main() {
  auto term = dialvet::make_posix_terminal();
  term->enter_door_mode();
  term->write("ready\r\n");
  for (;;) {
    const int k = term->read_key();
    term->write("key=" + std::to_string(k) + "\r\n");
    if (k == 'q' || (k == 0 && term->headless())) break;
  }
  term->leave_door_mode();
  return 0;
}
