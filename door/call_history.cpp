/*
 * Keeps a per-run call history as one JSON object per line in a file under main_directory, and
 * reads such lines back. history_recorder is built at the start of a run and hooks itself into
 * door_context, so logged events and dial attempts update its history_entry as they happen. Its
 * destructor removes the hooks, and finish() then fills in the final phones, duration and outcome
 * and appends the line. The writer escapes every text to printable ASCII. The reader is a small
 * recursive JSON parser with a depth limit, and parse_history_line requires every field the writer
 * emits. Lines are appended with a single O_APPEND write, created on demand.
 */
#include "door/call_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <memory>

#include "door/activity_log.h"
#include "door/dialer.h"
#include "door/whole_file.h"
#include "runtime/cp437.h"
#include "runtime/door_context.h"
#include "runtime/dos_files.h"

namespace dialvet {
namespace {

// ---- writing -------------------------------------------------------------

void put_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      const char32_t cp = c < 0x80 ? c : cp437_code_point(c);
      char u[8];
      // The mask keeps every escape at exactly four hex digits.
      std::snprintf(u, sizeof u, "\\u%04X", static_cast<unsigned>(cp) & 0xFFFFu);
      out += u;
    }
  }
  out += '"';
}

void put_field(std::string& out, std::string_view name, std::string_view value) {
  // out starts as "{", so a comma is added only once something follows it. This also covers the
  // first field after the dials array, where out ends in ']'.
  if (out.size() > 1) out += ',';
  put_string(out, name);
  out += ':';
  put_string(out, value);
}

void put_field(std::string& out, std::string_view name, std::int64_t value) {
  if (out.size() > 1) out += ',';
  put_string(out, name);
  out += ':';
  out += std::to_string(value);
}

// ---- reading: a small JSON reader, enough for a history line ---------------

struct json_value {
  // Only the member matching `what` carries meaning; every number is kept as a double.
  enum class kind { null, boolean, number, string, array, object } what = kind::null;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<json_value> items;
  std::map<std::string, json_value> fields;
};

class json_reader {
 public:
  explicit json_reader(std::string_view s) : s_(s) {}

  // Parses one value and then allows only blanks, tabs and CRs after it. When several problems
  // occur, the first reason (with its column) is the one reported.
  std::optional<json_value> document(std::string& error) {
    auto v = value(0);
    skip();
    if (v && pos_ != s_.size()) fail("text after the object");
    if (!v || !error_.empty()) {
      error = error_.empty() ? "not JSON" : error_;
      return std::nullopt;
    }
    return v;
  }

 private:
  // value() refuses a depth above 8, and arrays and objects pass depth + 1 to their items. A
  // history line nests only object, dials array, dial object.
  static constexpr int kMaxDepth = 8;

  void fail(std::string why) {
    if (error_.empty()) error_ = std::move(why) + " at column " + std::to_string(pos_ + 1);
  }
  // A newline is not whitespace here, so a record must stay on one line; parse_history_line
  // removes the trailing one first.
  void skip() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
  }
  bool take(char c) {
    skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Matches the letters only: "nullx" takes "null" and then fails on the x as the caller looks for
  // , or }.
  bool word(std::string_view w) {
    if (s_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }

  std::optional<json_value> value(int depth) {
    if (depth > kMaxDepth) {
      fail("nested too deeply");
      return std::nullopt;
    }
    skip();
    if (pos_ >= s_.size()) {
      fail("unexpected end");
      return std::nullopt;
    }
    json_value v;
    const char c = s_[pos_];
    if (c == '{') return object(depth);
    if (c == '[') return array(depth);
    if (c == '"') {
      auto t = string();
      if (!t) return std::nullopt;
      v.what = json_value::kind::string;
      v.text = std::move(*t);
      return v;
    }
    if (word("true") || word("false")) {
      v.what = json_value::kind::boolean;
      // After "true" the last two characters read are "ue"; after "false" they are "se". So only
      // true sets the flag.
      v.boolean = s_[pos_ - 1] == 'e' && s_[pos_ - 2] == 'u';
      return v;
    }
    if (word("null")) return v;
    return number();
  }

  // Collects a loose run of digits, signs, dots and exponent letters, then requires strtod to use
  // all of it. "1e5" passes; "12-3" fails with "not a value", as does an empty run such as a stray
  // letter.
  std::optional<json_value> number() {
    const std::size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' ||
                                s_[pos_] == 'e' || s_[pos_] == 'E' || s_[pos_] == '+' ||
                                s_[pos_] == '-')) {
      ++pos_;
    }
    const std::string text(s_.substr(start, pos_ - start));
    char* end = nullptr;
    json_value v;
    v.what = json_value::kind::number;
    v.number = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) {
      fail("not a value");
      return std::nullopt;
    }
    return v;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Called with pos_ on the opening quote; returns the text with escapes decoded. Raw bytes from
  // 0x80 up pass through unchanged, while raw control bytes are refused.
  std::optional<std::string> string() {
    ++pos_;  // the opening quote
    std::string out;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) {
        fail("control character in a text");
        return std::nullopt;
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character ends the loop and reports the missing closing quote.
      if (pos_ >= s_.size()) break;
      const char e = s_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) break;
          char32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex(s_[pos_++]);
            if (h < 0) {
              fail("bad \\u escape");
              return std::nullopt;
            }
            cp = cp * 16 + static_cast<char32_t>(h);
          }
          // Surrogates are not paired here: shown as U+FFFD.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          append_utf8(cp, out);
          break;
        }
        default:
          fail("bad escape");
          return std::nullopt;
      }
    }
    fail("text without its closing quote");
    return std::nullopt;
  }

  // Called on '['. An empty list is accepted. A trailing comma, as in "[1,]", fails because
  // value() then meets ']' and reports "not a value".
  std::optional<json_value> array(int depth) {
    ++pos_;
    json_value v;
    v.what = json_value::kind::array;
    if (take(']')) return v;
    for (;;) {
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      v.items.push_back(std::move(*item));
      if (take(']')) return v;
      if (!take(',')) {
        fail("expected , or ]");
        return std::nullopt;
      }
    }
  }

  // Field names must be quoted strings. If a name appears twice, the later value replaces the
  // earlier one in the map.
  std::optional<json_value> object(int depth) {
    ++pos_;
    json_value v;
    v.what = json_value::kind::object;
    if (take('}')) return v;
    for (;;) {
      skip();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        fail("expected a field name");
        return std::nullopt;
      }
      auto name = string();
      if (!name) return std::nullopt;
      if (!take(':')) {
        fail("expected :");
        return std::nullopt;
      }
      auto item = value(depth + 1);
      if (!item) return std::nullopt;
      v.fields[*name] = std::move(*item);
      if (take('}')) return v;
      if (!take(',')) {
        fail("expected , or }");
        return std::nullopt;
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

// A missing field and one of another kind give the same reason. Returning false stops the || chain
// in parse_history_line at the first failure.
bool get_text(const json_value& o, const char* name, std::string& out, std::string& error) {
  const auto it = o.fields.find(name);
  if (it == o.fields.end() || it->second.what != json_value::kind::string) {
    error = std::string("no text field \"") + name + "\"";
    return false;
  }
  out = it->second.text;
  return true;
}

// The ±1e15 range keeps the conversion within a 64-bit integer. The cast drops any fraction toward
// zero, so 3.7 is stored as 3.
template <typename T>
bool get_number(const json_value& o, const char* name, T& out, std::string& error) {
  const auto it = o.fields.find(name);
  if (it == o.fields.end() || it->second.what != json_value::kind::number ||
      it->second.number < -1e15 || it->second.number > 1e15) {
    error = std::string("no number field \"") + name + "\"";
    return false;
  }
  out = static_cast<T>(it->second.number);
  return true;
}

// ---- the recorder ----------------------------------------------------------

int open_history(const std::string& path, int create) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | create, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Events that settle the screening map to the word recorded. Any other code gives an empty view,
// which leaves the recorded screening unchanged.
std::string_view screening_of(int code) {
  switch (code) {
    case event::trash_can_match: return "nocall";
    case event::long_distance_upgrade: return "long-distance";
    case event::zone_upgrade: return "zone";
    case event::other_users_phone: return "other-caller";
    case event::user_file_number: return "user-file";
    case event::outside_hours: return "hours";
    case event::previously_verified: return "already-verified";
    default: return {};
  }
}

}  // namespace

// tm_gmtoff is seconds east of UTC, turned into minutes here. For example, -18000 s gives -300 and
// prints as "-05:00". When the time cannot be converted, the epoch in UTC is returned.
std::string iso_local_time(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00+00:00";
  const long off = tm.tm_gmtoff / 60;
  const long a = off < 0 ? -off : off;
  char s[96];
  std::snprintf(s, sizeof s, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                a / 60 % 100, a % 60);
  return s;
}

// The fields always come out in this order. Each dial is built in its own string so that
// put_field's comma rule starts afresh at its "{". The closing newline makes one record per line.
std::string history_line(const history_entry& e) {
  std::string out = "{";
  put_field(out, "time", e.time);
  put_field(out, "node", e.node);
  put_field(out, "caller", e.caller);
  put_field(out, "home_before", e.home_before);
  put_field(out, "business_before", e.business_before);
  put_field(out, "home", e.home);
  put_field(out, "business", e.business);
  put_field(out, "number", e.number);
  put_field(out, "class", e.number_class);
  put_field(out, "screening", e.screening);
  out += ",\"dials\":[";
  for (std::size_t i = 0; i < e.dials.size(); ++i) {
    std::string d = "{";
    put_field(d, "time", e.dials[i].time);
    put_field(d, "result", e.dials[i].result);
    put_field(d, "seconds", e.dials[i].seconds);
    d += '}';
    if (i > 0) out += ',';
    out += d;
  }
  out += ']';
  put_field(out, "password_tries", e.password_tries);
  put_field(out, "outcome", e.outcome);
  put_field(out, "seconds", e.seconds);
  out += "}\n";
  return out;
}

std::optional<history_entry> parse_history_line(std::string_view line, std::string& error) {
  // Only the '\n' is removed; a CR before it is skipped by the reader as whitespace, so CR LF
  // lines parse too.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  json_reader reader(line);
  const auto doc = reader.document(error);
  if (!doc) return std::nullopt;
  if (doc->what != json_value::kind::object) {
    error = "not an object";
    return std::nullopt;
  }
  const json_value& o = *doc;
  history_entry e;
  if (!get_text(o, "time", e.time, error) || !get_number(o, "node", e.node, error) ||
      !get_text(o, "caller", e.caller, error) ||
      !get_text(o, "home_before", e.home_before, error) ||
      !get_text(o, "business_before", e.business_before, error) ||
      !get_text(o, "home", e.home, error) || !get_text(o, "business", e.business, error) ||
      !get_text(o, "number", e.number, error) || !get_text(o, "class", e.number_class, error) ||
      !get_text(o, "screening", e.screening, error) ||
      !get_number(o, "password_tries", e.password_tries, error) ||
      !get_text(o, "outcome", e.outcome, error) || !get_number(o, "seconds", e.seconds, error)) {
    return std::nullopt;
  }
  // The date and time must be usable for grouping: YYYY-MM-DDTHH:MM.
  if (e.time.size() < 16 || e.time[4] != '-' || e.time[7] != '-' || e.time[10] != 'T' ||
      e.time[13] != ':') {
    error = "\"time\" is not a date and time";
    return std::nullopt;
  }
  const auto dials = o.fields.find("dials");
  if (dials == o.fields.end() || dials->second.what != json_value::kind::array) {
    error = "no list \"dials\"";
    return std::nullopt;
  }
  for (const json_value& d : dials->second.items) {
    dial_attempt a;
    if (d.what != json_value::kind::object || !get_text(d, "time", a.time, error) ||
        !get_text(d, "result", a.result, error) || !get_number(d, "seconds", a.seconds, error)) {
      // When a dial is not an object, get_text is never called and sets no reason, so one is
      // supplied here.
      if (error.empty()) error = "a dial is not an object";
      return std::nullopt;
    }
    e.dials.push_back(std::move(a));
  }
  return e;
}

// The file is opened without O_CREAT first. It is created only on ENOENT, and then its directory
// is synced so the new name survives a power cut. The result is true only when the whole line went
// out in one write; a short write is not completed.
bool append_history_line(const std::string& path, std::string_view line) {
  int fd = open_history(path, 0);
  if (fd < 0 && errno == ENOENT) {
    fd = open_history(path, O_CREAT);
    if (fd >= 0) (void)sync_directory_of(path);
  }
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());  // one append: lines never interleave
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == static_cast<ssize_t>(line.size());
}

// uncaught_ counts the exceptions already in flight. finish() compares against it to tell whether
// the destructor runs during unwinding. The hooks capture `this`, so they must be cleared before
// the recorder is gone.
history_recorder::history_recorder(door_context& ctx)
    : ctx_(ctx), uncaught_(std::uncaught_exceptions()) {
  start_ = ctx.call.door_start_time != 0 ? ctx.call.door_start_time : ctx.clk().now();
  entry_.time = iso_local_time(start_);
  entry_.node = ctx.call.node_number;
  entry_.caller = ctx.call.caller_name.str();
  entry_.home_before = ctx.call.home_phone.str();
  entry_.business_before = ctx.call.business_phone.str();
  ctx.event_logged = [this](int code) { on_event(code); };
  ctx.dial_attempt_started = [this] { attempt_started(); };
  ctx.dial_attempt_ended = [this](std::string_view result) { attempt_ended(result); };
}

// The hooks are removed first, so no event reaches a recorder that is being destroyed. Any
// exception from finish() is swallowed.
history_recorder::~history_recorder() {
  ctx_.event_logged = nullptr;
  ctx_.dial_attempt_started = nullptr;
  ctx_.dial_attempt_ended = nullptr;
  try {
    finish();
  } catch (...) {
    // The history never stops the door.
  }
}

void history_recorder::screened(std::string_view screening, std::string_view number_class) {
  entry_.screening = std::string(screening);
  entry_.number_class = std::string(number_class);
}

// drop_to_callback opens the dial phase. While it is open, connected, busy and voice relabel the
// latest attempt. An unsafe or over-long dial command adds a row that was never dialled, and each
// wrong password adds a try.
void history_recorder::on_event(int code) {
  const std::int64_t now = ctx_.clk().now();
  if (const auto s = screening_of(code); !s.empty()) entry_.screening = std::string(s);
  switch (code) {
    case event::drop_to_callback:
      dial_open_ = true;
      last_carrier_ = false;
      return;
    case event::connected:
    case event::busy:
    case event::voice:
      if (dial_open_ && !entry_.dials.empty()) {
        entry_.dials.back().result =
            code == event::connected ? "connect" : code == event::busy ? "busy" : "voice";
      }
      return;
    case dial_error::unsafe_number:
    case dial_error::command_too_long:
      entry_.dials.push_back({iso_local_time(now), "not-dialled", 0});
      return;
    case event::wrong_password:
      ++entry_.password_tries;
      return;
    default:
      break;
  }
  // Error records (files, lists, the save): they decide the outcome only
  // when the run then ends early.
  if (code < event::entered || code == event::unable_to_update) error_ = true;
}

// Each attempt starts as "no-result" and keeps that label unless attempt_ended or a later event
// replaces it.
void history_recorder::attempt_started() {
  attempt_start_ = ctx_.clk().now();
  entry_.dials.push_back({iso_local_time(attempt_start_), "no-result", 0});
  last_carrier_ = false;
}

void history_recorder::attempt_ended(std::string_view result) {
  if (entry_.dials.empty()) return;
  // Carrier means the line answered but the modem's reply is still unread. The row says
  // "no-connect" until a connected, busy or voice event relabels it, and dial_ended re-times it.
  last_carrier_ = result == "carrier";
  // After carrier the modem's reply decides: connect, busy, voice or none.
  entry_.dials.back().result = last_carrier_ ? "no-connect" : std::string(result);
  entry_.dials.back().seconds = ctx_.clk().now() - attempt_start_;
}

// Closes the dial phase. If no attempt was made at all, a "no-connect" row is added. A connection
// in local mode with no dial phase is recorded as a "local" row.
void history_recorder::dial_ended(bool connected) {
  if (dial_open_) {
    const std::int64_t now = ctx_.clk().now();
    if (entry_.dials.empty()) {
      entry_.dials.push_back({iso_local_time(now), "no-connect", 0});  // no attempt was made
    } else if (last_carrier_) {
      entry_.dials.back().seconds = now - attempt_start_;  // the reply read included
    }
    dial_open_ = false;
  } else if (connected && ctx_.call.local_mode != 0) {
    entry_.dials.push_back({iso_local_time(ctx_.clk().now()), "local", 0});
  }
}

// Outcome precedence is: error while unwinding, then verified, then any screening other than
// "passed", then a failed last dial, then wrong-password, then ended. For example, a last dial
// still "no-result" becomes "no-connect". A caller verified after two wrong passwords has 3 tries.
void history_recorder::finish() {
  const std::int64_t end = ctx_.clk().now();
  if (dial_open_) dial_ended(false);
  entry_.home = ctx_.call.home_phone.str();
  entry_.business = ctx_.call.business_phone.str();
  entry_.seconds = end - start_;
  const bool verified = ctx_.verify.caller_verified != 0;
  if (verified) ++entry_.password_tries;  // the right one
  const std::string last_dial = entry_.dials.empty() ? std::string() : entry_.dials.back().result;
  // A count above the one taken at construction means an exception is propagating through the
  // recorder's destructor.
  const bool unwinding = std::uncaught_exceptions() > uncaught_;
  if (unwinding && error_) {
    entry_.outcome = "error";
  } else if (verified) {
    entry_.outcome = "verified";
  } else if (!entry_.screening.empty() && entry_.screening != "passed") {
    entry_.outcome = entry_.screening;
  } else if (!last_dial.empty() && last_dial != "connect" && last_dial != "local") {
    const bool kept = last_dial == "busy" || last_dial == "voice" || last_dial == "not-dialled";
    entry_.outcome = kept ? last_dial : "no-connect";
  } else if (!last_dial.empty() && entry_.password_tries > 0 && !unwinding) {
    entry_.outcome = "wrong-password";
  } else {
    entry_.outcome = "ended";
  }
  // The append's result is ignored: a history that cannot be written never stops the door.
  const std::string path =
      resolve_path(ctx_.call.main_directory.view(), history_file_name);
  (void)append_history_line(path, history_line(entry_));
}

}  // namespace dialvet
