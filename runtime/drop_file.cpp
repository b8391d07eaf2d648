#include "runtime/drop_file.h"

#include <fstream>

#include "runtime/door_context.h"
#include "runtime/dos_files.h"

namespace dialvet {
namespace {

// Only LF needs removing: dos_text has already turned CR LF into LF.
std::string strip_line_end(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// A text the door shows on both screens: control bytes (and DEL) are left
// out, so that text the BBS took from a caller can never act as escape
// sequences or terminal commands on the sysop's screen.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) out.push_back(c);
  }
  return out;
}

// ASCII only: "sMITH" becomes "Smith"; other bytes pass unchanged.
std::string capitalised(std::string_view word) {
  std::string w(word);
  for (char& c : w) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// The first two blank-separated words of a name.
void split_name(std::string_view name, std::string& first, std::string& last) {
  std::size_t i = 0;
  auto next_word = [&]() {
    while (i < name.size() && name[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < name.size() && name[i] != ' ') ++i;
    return std::string(name.substr(start, i - start));
  };
  first = next_word();
  last = next_word();
}

// An unsigned 16-bit rate word; clamped to 0-65535.
std::uint16_t to_uint16(std::string_view word) {
  const std::int32_t v = word_to_int32(word);
  // "-5" gives 0 and "70000" gives 65535.
  return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

bool starts_with_upper(const std::optional<std::string>& w, char c) {
  return w && !w->empty() && (*w)[0] == c;
}

class door_sys_reader {
 public:
  door_sys_reader(door_context& ctx, text_reader in) : ctx_(ctx), in_(std::move(in)) {}

  drop_file_result run();

 private:
  // W, W16, W32, L (one line, taken whole), R (rest of the line).
  std::optional<std::string> w() { return in_.word(); }
  template <typename T>
  void w16(T& v) {
    // A missing word leaves v as it was; otherwise the clamped 16-bit value is cast to T.
    if (auto x = in_.word()) v = static_cast<T>(word_to_int16(*x));
  }
  template <typename T>
  void w32(T& v) {
    if (auto x = in_.word()) v = static_cast<T>(word_to_int32(*x));
  }
  // A value line: the line whatever its length, so that later lines keep
  // their places; the caller keeps what fits.
  std::optional<std::string> l() {
    auto x = in_.whole_line();
    if (!x) return std::nullopt;
    return strip_line_end(*x);
  }
  // After word reads, this is what moves past the line end that word() leaves unread; it is false
  // only at the end of the text.
  bool r() { return in_.whole_line().has_value(); }

  void read_lines_1_to_35();
  bool read_lines_36_to_52(bool& line40_read, bool& line40_no);

  door_context& ctx_;
  text_reader in_;
};

void door_sys_reader::read_lines_1_to_35() {
  call_values& cv = ctx_.call;
  // 1: COMn: -> port number from the fourth character on.
  if (auto x = w()) {
    // "COM1:" gives "1:", read as 1: a remote call on port index 0; "COM0:" or a word of three
    // characters or fewer gives 0, a local call.
    const std::int16_t port = x->size() > 3 ? word_to_int16(std::string_view(*x).substr(3)) : 0;
    cv.local_mode = port == 0 ? 1 : 0;
    cv.port_index = port == 0 ? 0 : static_cast<std::int16_t>(port - 1);
  }
  if (auto x = w()) cv.connect_rate = to_uint16(*x);  // 2
  { std::int16_t parity = 0; w16(parity); }  // 3
  w16(cv.node_number);             // 4
  if (auto x = w()) {              // 5
    // "N" keeps the port at the connect rate, "Y" locks it at 19200, and anything else is taken as
    // the rate itself.
    if (!x->empty() && (*x)[0] == 'N') {
      cv.port_rate = cv.connect_rate;
    } else if (!x->empty() && (*x)[0] == 'Y') {
      cv.port_rate = 19200;
    } else {
      cv.port_rate = to_uint16(*x);
    }
  }
  (void)w();                       // 6
  (void)w();                       // 7
  if (auto x = w()) cv.page_bell = starts_with_upper(x, 'Y') ? 1 : 0;  // 8
  (void)w();                       // 9
  (void)r();
  if (auto x = l()) {              // 10
    cv.caller_name.assign(printable(*x));
    std::string first, last;
    split_name(cv.caller_name.view(), first, last);
    cv.first_name.assign(capitalised(first));
    cv.last_name.assign(capitalised(last));
  }
  if (auto x = l()) cv.caller_city.assign(printable(*x));       // 11
  if (auto x = l()) cv.home_phone.assign(printable(*x));        // 12
  if (auto x = l()) cv.business_phone.assign(printable(*x));    // 13
  if (auto x = l()) cv.caller_password.assign(printable(*x));   // 14
  w16(cv.security_level);          // 15
  w32(cv.times_on);                // 16
  if (auto x = w()) cv.last_call_date.assign(printable(*x));    // 17
  (void)w();                       // 18
  w16(cv.minutes_left);            // 19
  // Only the exact word GR turns ANSI on.
  if (auto x = w()) cv.ansi_graphics = *x == "GR" ? 1 : 0;  // 20
  w16(cv.page_length);             // 21
  (void)w();                       // 22
  (void)r();
  (void)in_.whole_line();          // 23: conferences, skipped whole
  (void)w();                       // 24
  if (auto x = w()) cv.expiration_date.assign(printable(*x));   // 25
  (void)w();                       // 26
  (void)w();                       // 27
  w32(cv.uploads);                 // 28
  w32(cv.downloads);               // 29
  (void)w();                       // 30
  (void)w();                       // 31
  (void)r();
  (void)l();                       // 32
}

bool door_sys_reader::read_lines_36_to_52(bool& line40_read, bool& line40_no) {
  if (in_.at_end()) return false;
  for (int n = 36; n <= 39; ++n) {
    if (!in_.whole_line()) return false;
  }
  auto l40 = in_.whole_line();
  if (!l40) return false;
  line40_read = true;
  line40_no = !l40->empty() && (*l40)[0] == 'N';
  if (!w()) return false;                       // 41
  auto credit = w();                            // 42
  if (!credit) return false;
  ctx_.call.time_credit = word_to_int16(*credit);
  if (!r()) return false;
  for (int n = 43; n <= 45; ++n) {
    if (!in_.whole_line()) return false;
  }
  if (!w() || !w()) return false;               // 46, 47
  if (!w() || !w()) return false;               // 48, 49
  if (!r()) return false;
  if (!in_.whole_line()) return false;      // 50
  if (!w() || !w()) return false;               // 51, 52
  return true;
}

drop_file_result door_sys_reader::run() {
  read_lines_1_to_35();
  call_values& cv = ctx_.call;
  // 33: the BBS main directory; a path is never cut.
  if (auto x = w()) {
    // A false return from assign ends the read with bad_directory, so the path is never cut.
    if (!cv.main_directory.assign(*x)) return drop_file_result::bad_directory;
  }
  (void)w();                                    // 34
  if (auto x = w()) cv.sysop_name.assign(printable(*x));   // 35
  (void)r();
  bool line40_read = false;
  bool line40_no = false;
  (void)read_lines_36_to_52(line40_read, line40_no);
  if (line40_read) {
    if (line40_no) cv.node_number = 0;
  } else if (ctx_.config.drop_file_kind == 0 &&
             file_absent(resolve_path(cv.main_directory.view(), "DUMMYLOK.DAT"))) {
    cv.node_number = 0;
  }
  return drop_file_result::read;
}

}  // namespace

// The same parse from text already in memory, without opening any file.
drop_file_result read_door_sys_text(door_context& ctx, std::string contents) {
  door_sys_reader reader(ctx, text_reader(std::move(contents)));
  return reader.run();
}

drop_file_result read_door_sys(door_context& ctx) {
  auto in = text_reader::open(resolve_path(ctx.config.default_dir.view(), "DOOR.SYS"));
  if (!in) return drop_file_result::cannot_open;
  door_sys_reader reader(ctx, std::move(*in));
  return reader.run();
}

int read_kovdos_dat(door_context& ctx) {
  const std::string path =
      resolve_path(ctx.config.default_dir.view(), "KOVDOS.DAT");
  std::ifstream in(path, std::ios::binary);
  // A shorter file leaves the rest of ctx.kovdos as it was and still returns 0; only a failed open
  // gives 1.
  if (!in) return 1;
  in.read(reinterpret_cast<char*>(ctx.kovdos.data()),
          static_cast<std::streamsize>(ctx.kovdos.size()));
  return 0;
}

}  // namespace dialvet
