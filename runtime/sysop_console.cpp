// Interim: the status line and the sysop keys are being built; until then
// the status rows stay blank and function keys do nothing.
#include "runtime/sysop_console.h"

#include "runtime/door_context.h"

namespace dialvet {

void draw_status_line(door_context& ctx, int layout) {
  (void)layout;
  ctx.console.status_drawn = 1;
}
void update_status_clock(door_context&) {}
int handle_sysop_key(door_context&, int) { return 0; }
void sysop_chat(door_context&) {}
void chat_char(door_context&, int) {}

}  // namespace dialvet
