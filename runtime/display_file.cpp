#include "runtime/display_file.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/door_context.h"
#include "runtime/dos_files.h"
#include "runtime/sysop_console.h"

namespace dialvet {
namespace {

constexpr int kCtrlK = 11;
constexpr int kCtrlX = 24;
constexpr int kCtrlZ = 0x1A;

struct file_closer {
  void operator()(std::FILE* f) const { (void)std::fclose(f); }
};

// A display file read through a 4096-byte buffer (unbuffered when the
// buffer cannot be had), with rewind.
class display_reader {
 public:
  explicit display_reader(std::FILE* f) : file_(f) {
    try {
      buffer_.resize(display_buffer_size);
    } catch (const std::bad_alloc&) {
      buffer_.clear();
    }
    if (buffer_.empty()) buffer_.resize(1);
  }
  // The next byte, or -1 at the end of the file (or a read error).
  int next() {
    if (pos_ == size_) {
      size_ = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
      pos_ = 0;
      if (size_ == 0) return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  void rewind() {
    std::rewind(file_.get());
    pos_ = size_ = 0;
  }

 private:
  std::unique_ptr<std::FILE, file_closer> file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
};

bool stop_key(int k) { return k == kCtrlK || k == kCtrlX; }

// Keys typed while the file runs: Ctrl-K or Ctrl-X from either side stops
// it; other keys with a character are consumed. The sysop's function keys
// are left waiting for the page-boundary check and the next key wait.
bool stop_requested(door_context& ctx) {
  const bool remote = ctx.call.local_mode == 0;
  const auto local = ctx.term().peek_key();
  const bool local_char = local && *local < 256;
  const bool caller_byte = remote && ctx.port.receive_empty() == 0;
  if (!local_char && !caller_byte) return false;
  bool stop = false;
  if (local_char) stop = stop_key(read_local_key(ctx));
  if (remote) {
    const int b = ctx.port.modem_get_char();
    if (stop_key(b)) stop = true;
  }
  return stop;
}

}  // namespace

void show_file(door_context& ctx, std::string_view name) {
  if (name.size() > display_name_capacity) return;
  std::string chosen(name);
  if (ctx.call.ansi_graphics) {                                         // 1
    const std::string g = std::string(name) + "G";
    if (file_absent(g) == 0) chosen = g;
  }
  new_line(ctx, 1);                                                     // 2
  update_status_clock(ctx);
  std::FILE* f = std::fopen(resolve_path(chosen).c_str(), "rb");       // 3
  if (f == nullptr) return;
  display_reader in(f);                                                 // 4
  paging_state& pg = ctx.paging;                                        // 5
  pg.paging_on = 1;
  pg.stop_display = 0;
  pg.nonstop = 0;
  pg.line_count = 0;
  send_ansi(ctx, ansi_yellow);
  // The cursor is hidden before the first byte goes out: locally the hide
  // is an escape sequence of its own and must not land inside one that the
  // file starts with.
  set_cursor_visible(ctx, false);
  const int first = in.next();                                          // 6
  if (first == '{') {
    pg.paging_on = 0;
  } else if (first == '@') {
    pg.more_kind = 2;
  } else if (first >= 0) {
    if (first != kCtrlZ) put_char(ctx, first);
    pg.more_kind = 1;
  }
  if (first >= 0) {
    while (!pg.stop_display) {                                          // 7
      const int b = in.next();
      if (b < 0) break;
      if (b != kCtrlZ) put_char(ctx, b);
      if (pg.rewind_display) {
        in.rewind();
        pg.rewind_display = 0;
      }
      if (pg.more_kind != 2 && stop_requested(ctx)) {
        pg.line_count = 0;
        pg.stop_display = 1;  // the closing line end does not prompt
        new_line(ctx, 1);
        break;
      }
    }
  }
  pg.paging_on = 0;                                                     // 8
  set_cursor_visible(ctx, true);
  pg.more_kind = 0;
  pg.rewind_display = 0;
  new_line(ctx, 1);
}

}  // namespace dialvet
