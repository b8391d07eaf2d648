/*
 * Reads a whole data or index file into memory and decodes it directly, and turns KEY arguments
 * into search keys. The header of member k sits at k times header_size. Live records come from
 * walking the fixed-length records up to the data file's logical end. Index entries come from
 * descending the leftmost path to the first leaf and then following the leaves' right links; the
 * index shape comes from a level-by-level walk. Failures return an empty optional with `error`
 * set, and a `tree` holds a reference to the byte image, so the image must outlive it.
 */
#include "tools/kfutil_pair.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <set>
#include <span>

#include "keyfile/byte_order.h"
#include "keyfile/data_records.h"
#include "keyfile/key_build.h"
#include "keyfile/node_decode.h"
#include "keyfile/node_pool.h"
#include "keyfile/posix_file_system.h"
#include "tools/kfutil_text.h"

namespace kfutil {

namespace {

// Bounds both the leftmost descent and the level walk, so a tree whose child pointers loop still
// ends with an error rather than running forever.
constexpr int max_depth = 12;

// Gives -1, 0 or 1 over the common length only; with KEY_REVERSE the last byte weighs most, e.g.
// {1,2} against {2,1} compares byte 1 first (2 > 1) and gives 1.
int compare(const byte_vector& a, const byte_vector& b, std::uint8_t key_type) {
  const std::size_t n = std::min(a.size(), b.size());
  if ((key_type & keyfile::KEY_REVERSE) != 0) {
    for (std::size_t i = n; i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  const int r = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// `file` is a reference to the index image; `h` is member k's header, while `node_size` and `area`
// (the offset where nodes begin) come from member 0.
struct tree {
  const byte_vector& file;
  keyfile::file_header h;
  std::uint16_t node_size = 0;
  std::uint32_t area = 0;
};

// Checks member 0 as an index header with nodes of at least 64 bytes and k within member_count,
// then member k; the header area must hold headers 0..k, e.g. k=2 needs area >= 3 * header_size.
std::optional<tree> open_tree(const byte_vector& index, int k, std::string& error) {
  auto h0 = member_header(index, 0);
  if (!h0 || h0->file_kind != keyfile::kind_index || h0->node_size < 64 ||
      k > h0->member_count) {
    error = "the index file's header is damaged";
    return std::nullopt;
  }
  auto hk = member_header(index, k);
  const std::uint32_t area = keyfile::index_header_area(h0->member_count, h0->node_size);
  if (!hk || hk->key_length == 0 || hk->key_length > keyfile::max_key_length ||
      hk->node_size != h0->node_size || area < keyfile::header_size * (k + 1u)) {
    error = "the header of index member " + std::to_string(k) + " is damaged";
    return std::nullopt;
  }
  return tree{index, *hk, h0->node_size, area};
}

struct decoded_node {
  keyfile::node_head head;
  std::vector<index_entry> entries;
};

// A position must lie on the node grid after the header area and the whole node must fit in the
// file: with area 1024 and node_size 512, 1536 passes and 1600 fails.
std::optional<decoded_node> decode_node(const tree& t, std::uint32_t pos, std::string& error) {
  const std::string at = "node " + std::to_string(pos);
  if (pos < t.area || (pos - t.area) % t.node_size != 0 ||
      static_cast<std::uint64_t>(pos) + t.node_size > t.file.size()) {
    error = at + " is not a node position of the file";
    return std::nullopt;
  }
  const std::span<const std::uint8_t> image(t.file.data() + pos, t.node_size);
  const keyfile::node_format f = keyfile::node_format::of(t.h);
  decoded_node n;
  n.head = keyfile::read_node_head(image);
  keyfile::node_status st = keyfile::check_node_head(n.head, f);
  const bool leaf = n.head.leaf_flag == 1;
  std::array<std::uint8_t, keyfile::max_key_length> key{};
  // The same key buffer is passed to every entry's decode and is not cleared between entries; each
  // entry stores its own copy of the key_length bytes.
  const std::span<std::uint8_t> k(key.data(), t.h.key_length);
  int off = 0;
  for (int i = 1; st == keyfile::node_status::ok && i <= n.head.entry_count; ++i) {
    keyfile::decoded_entry e;
    st = keyfile::decode_entry(f, leaf, image.subspan(keyfile::node_header_size),
                               n.head.bytes_used, off, i, k, e);
    if (st == keyfile::node_status::ok) {
      n.entries.push_back({byte_vector(k.begin(), k.end()), e.pointer});
      off += e.length;
    }
  }
  // The entries' lengths must add up exactly to bytes_used; a shortfall is reported as
  // entries_short.
  if (st == keyfile::node_status::ok && off != n.head.bytes_used) {
    st = keyfile::node_status::entries_short;
  }
  if (st != keyfile::node_status::ok) {
    error = at + " " + keyfile::node_status_text(st);
    return std::nullopt;
  }
  return n;
}

}  // namespace

// A size of UINT64_MAX is taken as a failed size query, and images over 4 GiB are refused because
// positions are 32-bit; an empty file skips the read.
std::optional<file_image> read_file_image(keyfile::file_system& fs, const std::string& path) {
  auto f = fs.open_read_only(path);
  if (!f) return std::nullopt;
  const std::uint64_t size = f->size();
  if (size == UINT64_MAX || size > (std::uint64_t{1} << 32)) {
    (void)f->close();
    return std::nullopt;
  }
  file_image out;
  out.name = keyfile::resolve_existing_name(path).value_or(path);
  out.bytes.resize(static_cast<std::size_t>(size));
  const long got = out.bytes.empty() ? 0 : f->read_at(0, out.bytes);
  (void)f->close();
  if (got < 0) return std::nullopt;
  // A short read keeps only the bytes actually read.
  out.bytes.resize(static_cast<std::size_t>(got));
  return out;
}

// The two files are read independently; either half may be empty if its file is missing or
// unreadable, and that is not an error here.
pair_image read_pair_image(keyfile::file_system& fs, const keyfile::file_def& def) {
  pair_image p;
  p.data = read_file_image(fs, def.base_name + ".DAT");
  p.index = read_file_image(fs, def.base_name + ".IDX");
  return p;
}

std::optional<keyfile::file_header> member_header(const byte_vector& index, int k) {
  const std::size_t at = keyfile::header_size * static_cast<std::size_t>(k);
  // Negative k or a file too short for the whole header gives no header.
  if (k < 0 || index.size() < at + keyfile::header_size) return std::nullopt;
  return keyfile::decode_header(index.data() + at, keyfile::header_size);
}

// The header must be a fixed-record header whose record length matches the definition and is at
// least 5.
std::optional<std::vector<std::uint32_t>> live_records(const byte_vector& data,
                                                       std::uint16_t record_length,
                                                       std::string& error) {
  auto h = member_header(data, 0);
  if (!h || h->file_kind != keyfile::kind_fixed || h->record_length != record_length ||
      record_length < 5) {
    error = "the data file's header does not describe records of " +
            std::to_string(record_length) + " bytes";
    return std::nullopt;
  }
  const std::uint32_t R = record_length;
  const std::uint32_t H = keyfile::data_header_area(h->record_length);
  // logical_end is the offset of the last used byte, so the end is one past it.
  const std::uint64_t end = static_cast<std::uint64_t>(h->logical_end) + 1;
  if (end > data.size() || end < H) {
    error = "the data file's logical end " + std::to_string(h->logical_end) +
            " lies outside its " + std::to_string(data.size()) + " bytes";
    return std::nullopt;
  }
  std::vector<std::uint32_t> live;
  // Only whole records are taken; a record is live unless its first byte is the deleted mark. With
  // H=200, R=100 and logical_end 499, the records at 200, 300 and 400 are read.
  for (std::uint64_t p = H; p + R <= end; p += R) {
    if (data[p] != keyfile::deleted_mark) live.push_back(static_cast<std::uint32_t>(p));
  }
  return live;
}

std::optional<std::vector<index_entry>> index_entries(const byte_vector& index, int k,
                                                      std::string& error) {
  auto t = open_tree(index, k, error);
  if (!t) return std::nullopt;
  std::vector<index_entry> out;
  std::uint32_t pos = t->h.root_position;
  // A root position of 0 means an empty tree, which gives no entries.
  if (pos == 0) return out;
  std::set<std::uint32_t> seen;
  for (int depth = 0;; ++depth) {
    if (depth > max_depth) {
      error = "the tree is deeper than " + std::to_string(max_depth) + " levels";
      return std::nullopt;
    }
    auto n = decode_node(*t, pos, error);
    if (!n) return std::nullopt;
    if (n->head.leaf_flag == 1) break;
    if (n->entries.empty()) {
      error = "interior node " + std::to_string(pos) + " holds no entries";
      return std::nullopt;
    }
    // Descends through each interior node's first pointer to reach the leftmost leaf.
    pos = n->entries.front().record;
  }
  while (pos != 0) {
    // `seen` catches a right-link chain that comes back to a node already read.
    if (!seen.insert(pos).second) {
      error = "the leaves' right links run in a circle at node " + std::to_string(pos);
      return std::nullopt;
    }
    auto n = decode_node(*t, pos, error);
    if (!n) return std::nullopt;
    if (n->head.leaf_flag != 1) {
      error = "node " + std::to_string(pos) + " on the leaf level is not a leaf";
      return std::nullopt;
    }
    for (index_entry& e : n->entries) {
      // Keys must strictly ascend across the whole chain, so a repeated key is reported as damage.
      if (!out.empty() && compare(out.back().key, e.key, t->h.key_type) >= 0) {
        error = "keys do not ascend in node " + std::to_string(pos);
        return std::nullopt;
      }
      out.push_back(std::move(e));
    }
    pos = n->head.right_link;
  }
  return out;
}

// Walks the tree one level at a time. `depth` counts levels, `used` totals bytes_used, and
// `capacity` totals the declared leaf or interior capacity for each node found. A node reached
// twice is an error, which also catches loops.
std::optional<index_shape> index_shape_of(const byte_vector& index, int k, std::string& error) {
  auto t = open_tree(index, k, error);
  if (!t) return std::nullopt;
  index_shape s;
  if (t->h.root_position == 0) return s;
  std::vector<std::uint32_t> level{t->h.root_position};
  std::set<std::uint32_t> seen;
  while (!level.empty()) {
    if (++s.depth > max_depth) {
      error = "the tree is deeper than " + std::to_string(max_depth) + " levels";
      return std::nullopt;
    }
    std::vector<std::uint32_t> next;
    for (std::uint32_t pos : level) {
      if (!seen.insert(pos).second) {
        error = "node " + std::to_string(pos) + " is reached twice";
        return std::nullopt;
      }
      auto n = decode_node(*t, pos, error);
      if (!n) return std::nullopt;
      s.used += n->head.bytes_used;
      if (n->head.leaf_flag == 1) {
        ++s.leaves;
        s.entries += static_cast<std::uint32_t>(n->entries.size());
        s.capacity += t->h.leaf_capacity;
      } else {
        ++s.interior;
        s.capacity += t->h.interior_capacity;
        for (const index_entry& e : n->entries) next.push_back(e.record);
      }
    }
    level = std::move(next);
  }
  return s;
}

namespace {

// One typed value in its segment's record form; false with `error` set.
bool segment_value(const keyfile::key_segment& sg, std::string_view text, std::uint8_t fill,
                   std::span<std::uint8_t> out, std::string& error) {
  // For signed segments, empty text gives 0 and the value is stored little-endian in two's
  // complement; for len=2 the range is -32768..32767, so 40000 is refused. At 8 bytes no range
  // test is needed because from_chars already limits the value to long long.
  const int kind = sg.mode & keyfile::SEG_KIND_MASK;
  const std::size_t len = out.size();
  if (kind == keyfile::SEG_SIGNED) {
    long long v = 0;
    if (!text.empty()) {
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || p != text.data() + text.size()) {
        error.assign(1, '"').append(text).append("\" is not a whole number");
        return false;
      }
    }
    if (len != 1 && len != 2 && len != 4 && len != 8) {
      error = "a number cannot be given for a signed segment of " + std::to_string(len) + " bytes";
      return false;
    }
    const int bits = static_cast<int>(len) * 8;
    if (bits < 64 && (v < -(1LL << (bits - 1)) || v >= (1LL << (bits - 1)))) {
      error = std::string(text) + " does not fit a signed segment of " + std::to_string(len) +
              " bytes";
      return false;
    }
    const auto u = static_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    return true;
  }
  // Float segments take 4 bytes (stored as a float) or 8 bytes (stored as a double), both
  // little-endian; other lengths are refused.
  if (kind == keyfile::SEG_FLOAT) {
    double v = 0;
    if (!text.empty()) {
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || p != text.data() + text.size()) {
        error.assign(1, '"').append(text).append("\" is not a number");
        return false;
      }
    }
    if (len == 4) {
      keyfile::put_le32(out.data(), std::bit_cast<std::uint32_t>(static_cast<float>(v)));
    } else if (len == 8) {
      const auto u = std::bit_cast<std::uint64_t>(v);
      for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
    } else {
      error = "a number cannot be given for a float segment of " + std::to_string(len) + " bytes";
      return false;
    }
    return true;
  }
  // Every other kind takes the raw text left-aligned. String kinds are padded with key_pad_char
  // and the rest with `fill`.
  if (text.size() > len) {
    error.assign(1, '"').append(text).append("\" is longer than its segment of ");
    error.append(std::to_string(len)).append(" bytes");
    return false;
  }
  const bool string_kind = kind == keyfile::SEG_STRING || kind == keyfile::SEG_STRING_UPPER;
  std::fill(out.begin(), out.end(), string_kind ? keyfile::key_pad_char : fill);
  std::copy(text.begin(), text.end(), out.begin());
  return true;
}

// Keeps empty fields: "a||b" gives "a", "", "b", and text without a bar gives one part.
std::vector<std::string_view> split_parts(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t bar = s.find('|', from);
    parts.push_back(s.substr(from, bar == std::string_view::npos ? s.npos : bar - from));
    if (bar == std::string_view::npos) return parts;
    from = bar + 1;
  }
}

}  // namespace

std::optional<std::vector<byte_vector>> search_keys(const keyfile::index_def& d,
                                                    std::uint16_t record_length,
                                                    const std::string& arg, std::string& error) {
  // The key buffer is made at least max_key_length bytes long before it goes through
  // make_target_key_in, and the result is cut back to L afterwards.
  const std::size_t L = d.key_length;
  const keyfile::key_spec layout = keyfile::key_spec_from(d, record_length);
  // With hex:, the bytes are zero-padded to L and returned as they are, without going through
  // make_target_key_in.
  if (arg.starts_with("hex:")) {
    auto value = from_hex(std::string_view(arg).substr(4));
    if (!value) {
      error = "KEY after hex: must be pairs of hex digits";
      return std::nullopt;
    }
    if (value->size() > L) {
      error = "KEY is " + std::to_string(value->size()) + " bytes, longer than the key of " +
              d.index_name + " (" + std::to_string(L) + " bytes)";
      return std::nullopt;
    }
    value->resize(L, 0);
    return std::vector<byte_vector>{*value};
  }
  std::vector<byte_vector> keys;
  // make_target_key_in returns a negative value for a layout that cannot form a key and 0 for the
  // null key; an identical key already in the list is not added twice.
  auto finish = [&](byte_vector key) {
    const int n = keyfile::make_target_key_in(layout, key);
    if (n < 0) {
      error = "the segments of " + d.index_name + " cannot make a key";
      return false;
    }
    if (n == 0) {
      error = "that key is the null key of " + d.index_name + ": no record has it";
      return false;
    }
    key.resize(L, 0);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
    return true;
  };
  // Text without | is copied as raw bytes to the start of the key.
  if (arg.find('|') == std::string::npos) {
    if (arg.size() > L) {
      error = "KEY is " + std::to_string(arg.size()) + " bytes, longer than the key of " +
              d.index_name + " (" + std::to_string(L) + " bytes)";
      return std::nullopt;
    }
    byte_vector key(std::max<std::size_t>(L, keyfile::max_key_length), 0);
    std::copy(arg.begin(), arg.end(), key.begin());
    if (!finish(std::move(key))) return std::nullopt;
    return keys;
  }
  const std::vector<std::string_view> parts = split_parts(arg);
  if (parts.size() > d.segments.size()) {
    error = "KEY has " + std::to_string(parts.size()) + " parts separated by |, index " +
            d.index_name + " has " + std::to_string(d.segments.size()) + " segments";
    return std::nullopt;
  }
  // The key is built twice, with non-string padding first 0 and then key_pad_char. This yields one
  // key when both builds match and two when they differ. Parts not given are filled from empty
  // text.
  for (const std::uint8_t fill : {std::uint8_t{0}, keyfile::key_pad_char}) {
    byte_vector key(std::max<std::size_t>(L, keyfile::max_key_length), 0);
    std::size_t at = 0;
    for (std::size_t i = 0; i < d.segments.size(); ++i) {
      const keyfile::key_segment& sg = d.segments[i];
      const std::string_view text = i < parts.size() ? parts[i] : std::string_view();
      std::string why;
      // The length check keeps a segment from running past the key buffer before its value is
      // written.
      if (at + sg.length > key.size() ||
          !segment_value(sg, text, fill, std::span(key.data() + at, sg.length), why)) {
        error = "part " + std::to_string(i + 1) + " of KEY: " +
                (why.empty() ? "does not fit the key" : why);
        return std::nullopt;
      }
      at += sg.length;
    }
    if (!finish(std::move(key))) return std::nullopt;
  }
  return keys;
}

}  // namespace kfutil
