/*
 * Checks a keyfile data file and its index file, both read into memory, and collects every fault
 * found into a `check_report`. `checker::run` goes in a fixed order: the data pass decodes the
 * header, walks the records, and fills the live-record list and record length. The index pass
 * decodes each member header and walks each member's B-tree depth first, filling a key-to-position
 * map per index. The last pass matches live records against those maps, and it runs only if the
 * data pass got to its end. Findings are grouped by kind and capped per kind, and a summary line
 * for each capped kind is added last.
 */
#include "tools/kfutil_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "keyfile/byte_order.h"
#include "keyfile/data_records.h"
#include "keyfile/file_header.h"
#include "keyfile/key_build.h"
#include "keyfile/node_decode.h"
#include "keyfile/node_pool.h"
#include "keyfile/posix_file_system.h"
#include "tools/kfutil_text.h"

namespace kfutil {

namespace {

using keyfile::file_header;
using bytes = std::vector<std::uint8_t>;

// At most this many findings of one kind are pushed to the report; the rest are only counted in
// `overflow_`.
constexpr std::size_t findings_per_kind = 20;
// The root is depth 0, so `descend` accepts levels 0 to 10 and reports a node at depth 11 or
// deeper.
constexpr int max_tree_depth = 10;

// Byte-wise order of keys, shorter first on a common prefix (the order of
// std::vector's own comparison), written out so that the compiler sees the
// length it compares.
struct bytes_less {
  bool operator()(const bytes& a, const bytes& b) const {
    const std::size_t common = std::min(a.size(), b.size());
    // Example: {1,2} against {1,2,3} gives common 2, memcmp returns 0, and the shorter key sorts
    // first.
    if (common > 0) {
      const int c = std::memcmp(a.data(), b.data(), common);
      if (c != 0) return c < 0;
    }
    return a.size() < b.size();
  }
};

std::string hex(const bytes& b) { return to_hex(b); }
std::string num(std::uint64_t v) { return std::to_string(v); }

// Compares only the first min(a.size(), b.size()) bytes, so keys differing only in length compare
// equal. With KEY_REVERSE set it compares from the last common byte backwards: a={1,9} and b={2,3}
// give 1, since 9 > 3 decides before 1 < 2 is reached. Returns -1, 0 or 1.
int compare(const bytes& a, const bytes& b, std::uint8_t key_type) {
  const std::size_t n = std::min(a.size(), b.size());
  if ((key_type & keyfile::KEY_REVERSE) != 0) {
    for (std::size_t i = n; i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  int r = std::memcmp(a.data(), b.data(), n);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

struct entry {
  bytes key;
  std::uint32_t pointer = 0;  // record position (leaf) or child (interior)
};

// One decoded index node; `right` and `left` come from the node head, and `high` is filled only
// for leaves.
struct node {
  std::uint32_t pos = 0;
  std::uint32_t right = 0, left = 0;
  bool leaf = false;
  std::vector<entry> entries;
  bytes high;  // leaves
};

// What one index member needs for decoding its nodes.
struct member_info {
  int number = 0;
  std::string label;  // "index user_index"
  file_header h;
  std::uint16_t node_size = 0;
};

// Runs the three passes over one pair image and writes into a report it does not own. The members
// filled by one pass are read by the next, so `run` is meant to be called once.
class checker {
 public:
  checker(const keyfile::file_def& def, const pair_image& image, bool data_only,
          progress_line* progress, check_report& rep)
      : def_(def), image_(image), data_only_(data_only), progress_(progress), rep_(rep) {}

  // `check_index` runs only after `check_data`, and the matching pass is gated on `data_ok_`,
  // because matching reads `live_`, `record_length_` and `entries_`.
  void run() {
    check_data();
    if (data_only_) return;
    check_index();
    if (data_ok_) match_records_and_entries();
    // Overflow summaries come after all other findings, one line per capped kind.
    for (const auto& [kind, extra] : overflow_) {
      rep_.findings.push_back("... and " + num(extra) + " more findings like: " + kind);
    }
  }

 private:
  // Records a finding; `kind` groups findings so that one fault repeated over
  // thousands of records does not flood the report.
  void find(const std::string& kind, const std::string& text) {
    // Example: 25 "nokey" findings push the first 20 and leave `overflow_["nokey"]` at 5, which
    // `run` turns into "... and 5 more findings like: nokey".
    if (++per_kind_[kind] <= findings_per_kind) {
      rep_.findings.push_back(text);
    } else {
      overflow_[kind] = per_kind_[kind] - findings_per_kind;
    }
  }

  // ---- data file ---------------------------------------------------------
  void check_data() {
    const auto& f = image_.data;
    const std::string dn = def_.base_name + ".DAT";
    // These early returns leave `data_ok_` false, so records are never matched against index
    // entries.
    if (!f) return find("missing", dn + ": cannot be opened");
    data_ = f->bytes;
    const std::string& n = f->name;
    // Without a full header nothing further can be decoded.
    if (data_.size() < keyfile::header_size) return find("short", n + ": shorter than its header");
    const file_header h = keyfile::decode_header(data_.data(), data_.size());
    if (h.format_id != keyfile::format_id_value) {
      find("fmt", n + ": format id " + num(h.format_id) + ", expected 97");
    }
    if (h.update_flag != 0) find("upd", n + ": update flag is " + num(h.update_flag));
    if (h.member_count != 0 || h.member_number != 0) {
      find("mem", n + ": a data file declares members");
    }
    if (h.file_kind != keyfile::kind_fixed) {
      return find("kind", n + ": file kind " + num(h.file_kind) + ", expected 0 (fixed-length)");
    }
    if (h.record_length != def_.record_length || h.record_length < 5) {
      return find("rl", n + ": record length " + num(h.record_length) + ", the definition says " +
                            num(def_.record_length));
    }
    const std::uint32_t R = h.record_length;
    const std::uint32_t H = keyfile::data_header_area(h.record_length);
    // The logical end is the position of the last byte in use, so end+1 is the used length. With
    // H=128 and R=10, an end of 157 closes exactly three records.
    std::uint64_t end = h.logical_end;
    if (end + 1 < H) {
      return find("end", n + ": logical end " + num(end) + " lies inside the header area");
    }
    if ((end + 1 - H) % R != 0) {
      find("end", n + ": logical end " + num(end) + " does not end a record");
    }
    if (h.physical_end < h.logical_end) {
      find("end", n + ": physical end " + num(h.physical_end) + " is below the logical end");
    }
    // `end` is clamped to the last byte held so the record walk never reads past the buffer; the
    // spare check is skipped since there is no spare area to read.
    if (data_.size() < end + 1) {
      find("end", n + ": file holds " + num(data_.size()) + " bytes, its logical end needs " +
                      num(end + 1));
      end = data_.size() - 1;
    } else {
      check_spare(n, data_, h);
    }
    check_data_fields(n, h);
    std::set<std::uint32_t> deleted;
    // Only whole records are walked; a partial trailing record fails p+R-1 <= end and is neither
    // live nor deleted.
    for (std::uint64_t p = H; p + R - 1 <= end; p += R) {
      if (data_[p] == keyfile::deleted_mark) {
        deleted.insert(static_cast<std::uint32_t>(p));
      } else {
        live_.push_back(static_cast<std::uint32_t>(p));
      }
    }
    rep_.live_records = static_cast<std::uint32_t>(live_.size());
    rep_.deleted_records = static_cast<std::uint32_t>(deleted.size());
    std::set<std::uint32_t> chain;
    // Follows the chain from the header through the little-endian link at each record's byte p+1
    // until a 0 link. It stops at the first position that is not a record, not marked deleted, or
    // already seen; the last case catches cycles.
    for (std::uint32_t p = h.free_chain; p != 0;) {
      if (p < H || (p - H) % R != 0 || p + R - 1 > end) {
        find("chain", n + ": deleted-record chain leads to position " + num(p) +
                          ", which is not a record");
        break;
      }
      if (data_[p] != keyfile::deleted_mark) {
        find("chain", n + ": deleted-record chain leads to record " + num(p) +
                          ", which is not marked deleted");
        break;
      }
      if (!chain.insert(p).second) {
        find("chain", n + ": deleted-record chain runs in a circle at " + num(p));
        break;
      }
      p = keyfile::get_le32(data_.data() + p + 1);
    }
    // A deleted record the chain walk never reached is reported even when the walk stopped early
    // at a fault.
    for (std::uint32_t p : deleted) {
      if (chain.count(p) == 0) {
        find("unchained", n + ": deleted record at " + num(p) +
                              " is not on the deleted-record chain");
      }
    }
    if (h.active_count != live_.size()) {
      find("count", n + ": active count is " + num(h.active_count) + ", records in use " +
                        num(live_.size()));
    }
    // Set before `check_serials`, which bounds its field offsets by it.
    record_length_ = R;
    check_serials(n, h);
    data_ok_ = true;
  }

  // The file is as long as its physical end says, and the spare area past
  // the logical end holds the 0xFF fill of growth.
  void check_spare(const std::string& n, const bytes& file, const file_header& h) {
    // The physical end is the last byte's position, so the expected file length is physical_end +
    // 1.
    const std::uint64_t physical = static_cast<std::uint64_t>(h.physical_end) + 1;
    if (file.size() != physical) {
      find("length", n + ": file holds " + num(file.size()) + " bytes, its physical end " +
                         num(h.physical_end) + " says " + num(physical));
    }
    const std::uint64_t from = static_cast<std::uint64_t>(h.logical_end) + 1;
    const std::uint64_t to = std::min<std::uint64_t>(file.size(), physical);
    std::uint64_t bad = 0, first = 0;
    for (std::uint64_t p = from; p < to; ++p) {
      // `bad++ == 0` is true only at the first non-fill byte, so `first` keeps the lowest bad
      // position while `bad` counts all of them.
      if (file[p] != 0xFF && bad++ == 0) first = p;
    }
    if (bad != 0) {
      find("spare", n + ": " + num(bad) + " bytes of the spare area past the logical end " +
                        num(h.logical_end) + " are not the 0xFF fill, the first at " + num(first));
    }
  }

  // Header fields that only an index uses are 0 in a data file, and data
  // files carry duplicates flag 1.
  void check_data_fields(const std::string& n, const file_header& h) {
    const std::pair<const char*, std::uint32_t> fields[] = {
        {"node size", h.node_size},
        {"key type", h.key_type},
        {"root position", h.root_position},
        {"leaf capacity", h.leaf_capacity},
        {"interior capacity", h.interior_capacity},
        {"leaf max entries", h.leaf_max_entries},
        {"interior max entries", h.interior_max_entries},
        {"key length", h.key_length},
    };
    for (const auto& [what, value] : fields) {
      if (value != 0) {
        find("datafield", n + ": " + what + " is " + num(value) + ", a data file holds 0 there");
      }
    }
    if (h.duplicates_flag != 1) {
      find("datafield", n + ": duplicates flag is " + num(h.duplicates_flag) +
                            ", a data file holds 1 there");
    }
  }

  // Serial numbers: every record's serial field holds a number the counter
  // has already handed out.
  void check_serials(const std::string& n, const file_header& h) {
    // Collects the offsets of serial segments, from any index, whose 4 bytes fit in the record;
    // the set merges an offset shared by several indexes.
    std::set<std::uint16_t> fields;
    for (const keyfile::index_def& d : def_.index_defs) {
      for (const keyfile::key_segment& sg : d.segments) {
        if ((sg.mode & keyfile::SEG_KIND_MASK) == keyfile::SEG_SERIAL &&
            sg.offset + 4u <= record_length_) {
          fields.insert(sg.offset);
        }
      }
    }
    for (std::uint16_t off : fields) {
      std::uint32_t highest = 0, at = 0;
      for (std::uint32_t pos : live_) {
        // Serials are read big-endian. Only the highest is compared with the counter, so a serial
        // equal to the counter passes, and no live records means no finding.
        const std::uint32_t v = keyfile::get_be32(data_.data() + pos + off);
        if (v > highest) {
          highest = v;
          at = pos;
        }
      }
      if (highest > h.serial_counter) {
        find("serial", n + ": serial counter is " + num(h.serial_counter) + ", below serial " +
                           num(highest) + " of the record at " + num(at));
      }
    }
  }

  // ---- index file --------------------------------------------------------
  void check_index() {
    const int k = def_.index_count();
    // Both vectors are sized to the index count before any early return, so the matching pass can
    // index them even when the index file is missing.
    entries_.assign(static_cast<std::size_t>(k), {});
    rep_.index_entries.assign(static_cast<std::size_t>(k), 0);
    if (k == 0) return;
    const auto& f = image_.index;
    if (!f) return find("missing", def_.base_name + ".IDX: cannot be opened");
    index_ = f->bytes;
    const std::string& n = f->name;
    if (index_.size() < keyfile::header_size) {
      return find("short", n + ": shorter than its header");
    }
    const file_header h0 = keyfile::decode_header(index_.data(), index_.size());
    if (h0.format_id != keyfile::format_id_value) {
      find("fmt", n + ": format id " + num(h0.format_id) + ", expected 97");
    }
    if (h0.file_kind != keyfile::kind_index) {
      return find("kind", n + ": file kind " + num(h0.file_kind) + ", expected 1 (index)");
    }
    if (h0.update_flag != 0) find("upd", n + ": update flag is " + num(h0.update_flag));
    // The header counts further members, so a file with k indexes has member_count k-1.
    if (h0.member_count + 1 != k) {
      find("members", n + ": holds " + num(h0.member_count + 1u) + " indexes, the definition " +
                          num(static_cast<unsigned>(k)));
    }
    const std::uint16_t S = h0.node_size;
    // Returns because node positions and the header area size cannot be trusted with such values.
    if (S < 64 || h0.member_count > keyfile::max_members) {
      return find("node", n + ": node size " + num(S) + " or member count " +
                              num(h0.member_count) + " cannot be right");
    }
    // Only a note, not a finding: the pair is still checked in full.
    if (S > door_node_limit) {
      rep_.notes.push_back(n + ": note: nodes of " + num(S) + " bytes; the door opens pairs with "
                           "nodes of at most " + num(door_node_limit));
    }
    // Nodes start at `area_`, after all member headers; `read_node` and the logical-end test below
    // rely on it.
    area_ = keyfile::index_header_area(h0.member_count, S);
    std::uint64_t end = h0.logical_end;
    if (end + 1 < area_ || (end + 1 - area_) % S != 0) {
      find("end", n + ": logical end " + num(end) + " does not end a node");
    }
    if (h0.physical_end < h0.logical_end) {
      find("end", n + ": physical end is below the logical end");
    }
    if (index_.size() < end + 1) {
      find("end", n + ": file holds " + num(index_.size()) + " bytes, its logical end needs " +
                      num(end + 1));
      end = index_.size() - 1;
    } else {
      check_spare(n, index_, h0);
    }
    index_end_ = end;
    // Checks only members both the definition and the file declare. The break below stops when the
    // header area cannot hold member i's header.
    const int members = std::min<int>(k, h0.member_count + 1);
    for (int i = 0; i < members; ++i) {
      if (area_ < keyfile::header_size * (i + 1u)) break;
      member_info m;
      m.number = i;
      m.node_size = S;
      m.label = n + " index " + def_.index_defs[static_cast<std::size_t>(i)].index_name;
      m.h = keyfile::decode_header(index_.data() + keyfile::header_size * i,
                                   index_.size() - keyfile::header_size * i);
      // A member whose header fails is not walked, and its map in `entries_` stays empty.
      if (check_member_header(m, def_.index_defs[static_cast<std::size_t>(i)])) {
        check_tree(m, static_cast<std::size_t>(i));
      }
    }
  }

  // Returns false only for faults that change how the member's nodes decode, reported through
  // `bad`; faults that do not, such as nonzero data-only fields, are reported through `find`
  // without blocking the tree walk.
  bool check_member_header(const member_info& m, const keyfile::index_def& d) {
    const file_header& h = m.h;
    bool ok = true;
    auto bad = [&](const std::string& what) {
      find("mhdr", m.label + ": " + what);
      ok = false;
    };
    if (h.member_number != m.number) bad("member number " + num(h.member_number));
    if (m.number > 0) {
      // Member 0's own header is checked with the file's. These marks do not
      // change how the member's nodes read, so its tree is still checked.
      auto mark = [&](const std::string& what) { find("mhdr", m.label + ": " + what); };
      if (h.format_id != keyfile::format_id_value) {
        mark("format id " + num(h.format_id) + ", expected 97");
      }
      if (h.file_kind != keyfile::kind_index) {
        mark("file kind " + num(h.file_kind) + ", expected 1 (index)");
      }
      if (h.update_flag != 0) mark("update flag is " + num(h.update_flag));
    }
    // Every member after the first must carry all-ones member count and end fields.
    if (m.number > 0 && (h.member_count != 0xFFFF || h.logical_end != 0xFFFFFFFFu ||
                         h.physical_end != 0xFFFFFFFFu)) {
      bad("member header lacks the 0xFFFF marks of a further member");
    }
    {
      const std::pair<const char*, std::uint32_t> fields[] = {
          {"record length", h.record_length},
          {"active count", h.active_count},
          {"deleted-record chain", h.free_chain},
          {"serial counter", h.serial_counter},
      };
      for (const auto& [what, value] : fields) {
        if (value != 0) {
          find("mhdr", m.label + ": " + what + " is " + num(value) + ", an index holds 0 there");
        }
      }
    }
    if (h.node_size != m.node_size) bad("node size " + num(h.node_size) + " differs from member 0");
    if (h.key_length != d.key_length) {
      bad("key length " + num(h.key_length) + ", the definition says " + num(d.key_length));
    }
    if ((h.duplicates_flag != 0) != (d.duplicates != 0)) bad("duplicates flag differs");
    // Bit 0x10 is ignored by the allowed-value test; for example a key type of 0x11 masks to 1 and
    // passes.
    const int t = h.key_type & 0xEF;
    if (t != 0 && t != 1 && t != 4 && t != 8 && t != 12) bad("key type " + num(h.key_type));
    if (!ok) return false;
    // The stored capacities must equal those recomputed from node size, key length, key type and
    // duplicates; fewer than 3 interior entries also fails the member.
    const keyfile::capacities c =
        keyfile::index_capacities(h.node_size, h.key_length, h.key_type, h.duplicates_flag != 0);
    if (c.leaf_capacity != h.leaf_capacity || c.interior_capacity != h.interior_capacity ||
        c.leaf_max_entries != h.leaf_max_entries ||
        c.interior_max_entries != h.interior_max_entries || c.interior_max_entries < 3) {
      bad("capacities differ from those its node size and key length give");
    }
    return ok;
  }

  // Decodes the node at pos with the manager's own decoder; nothing (with a
  // finding) when it cannot be.
  std::optional<node> read_node(const member_info& m, std::uint32_t pos) {
    const std::uint32_t S = m.node_size;
    const std::string at = m.label + ": node " + num(pos);
    // The node must start `area_` plus a whole number of nodes in, and end within `index_end_`.
    // With area_ 1024 and S 512, position 1536 passes and 1600 does not.
    if (pos < area_ || (pos - area_) % S != 0 || static_cast<std::uint64_t>(pos) + S - 1 > index_end_) {
      find("nodepos", at + " is not a node position of the file");
      return std::nullopt;
    }
    const std::span<const std::uint8_t> image(index_.data() + pos, S);
    const keyfile::node_format f = keyfile::node_format::of(m.h);
    const keyfile::node_head head = keyfile::read_node_head(image);
    node nd;
    nd.pos = pos;
    nd.right = head.right_link;
    nd.left = head.left_link;
    nd.leaf = head.leaf_flag == 1;
    keyfile::node_status st = keyfile::check_node_head(head, f);
    // A node of another member gets its own finding kind, apart from other head faults.
    if (st == keyfile::node_status::other_member) {
      find("nodemem", at + " belongs to member " + num(head.member_number));
      return std::nullopt;
    }
    if (st != keyfile::node_status::ok) {
      find("nodehead", at + " " + keyfile::node_status_text(st) + " (count " +
                           num(static_cast<std::uint16_t>(head.entry_count)) + ", used bytes " +
                           num(head.bytes_used) + ", leaf flag " + num(head.leaf_flag) + ")");
      return std::nullopt;
    }
    const file_header& h = m.h;
    // Only the byte capacity limits a node: a compressed node may hold more
    // entries than its fixed-width slot count.
    const int limit = nd.leaf ? h.leaf_capacity : h.interior_capacity;
    if (head.bytes_used > limit) {
      find("nodeused", at + " uses " + num(head.bytes_used) + " key-area bytes, capacity " +
                           num(static_cast<unsigned>(limit)));
      return std::nullopt;
    }
    const int L = h.key_length;
    const std::span<const std::uint8_t> area = image.subspan(keyfile::node_header_size);
    // The buffer is not cleared between entries, so each `decode_entry` call receives the bytes
    // the previous entry left there; each entry's key is copied out at its first L bytes.
    std::array<std::uint8_t, keyfile::max_key_length> key{};
    int off = 0;
    for (int i = 1; i <= head.entry_count; ++i) {
      keyfile::decoded_entry e;
      st = keyfile::decode_entry(f, nd.leaf, area, head.bytes_used, off, i,
                                 std::span(key.data(), static_cast<std::size_t>(L)), e);
      if (st != keyfile::node_status::ok) {
        find("nodeentry", at + ": entry " + num(static_cast<unsigned>(i)) + " of " +
                              num(static_cast<std::uint16_t>(head.entry_count)) + ": the node " +
                              keyfile::node_status_text(st) + " (used bytes " +
                              num(head.bytes_used) + ")");
        return std::nullopt;
      }
      nd.entries.push_back({bytes(key.begin(), key.begin() + L), e.pointer});
      // `off` advances by each entry's encoded length, and the sum must match the header's
      // used-byte count exactly.
      off += e.length;
    }
    if (off != head.bytes_used) {
      find("nodeentry", at + ": its " + num(static_cast<std::uint16_t>(head.entry_count)) +
                            " entries take " + num(static_cast<unsigned>(off)) +
                            " bytes, its header says " + num(head.bytes_used) + " are used");
      return std::nullopt;
    }
    if (nd.leaf) {
      const bool dup = h.duplicates_flag != 0;
      const int E = keyfile::entry_width(L, h.key_type);
      // The leaf's high key sits after the slots of leaf_max_entries-1 entries, each with a 4-byte
      // pointer unless duplicates are on, plus 4 more bytes. Example: E 10, max 5, no duplicates
      // gives 14*4+4 = 60.
      const int hk = dup ? E * (h.leaf_max_entries - 1) : (E + 4) * (h.leaf_max_entries - 1) + 4;
      if (hk + L > static_cast<int>(S) - keyfile::node_header_size) {
        find("nodehigh", at + ": high key slot lies outside the node");
        return std::nullopt;
      }
      nd.high.assign(area.begin() + hk, area.begin() + hk + L);
    }
    return nd;
  }

  void check_tree(const member_info& m, std::size_t index) {
    // A root position of 0 means an empty tree, with nothing to walk.
    if (m.h.root_position == 0) return;
    levels_.clear();
    visited_.clear();
    leaf_depth_ = -1;
    // The root's upper bound is an all-0xFF key of the member's key length, which a root leaf's
    // high key must equal.
    const bytes top(m.h.key_length, 0xFF);
    descend(m, index, m.h.root_position, 0, std::nullopt, top);
    // Every level, left to right in descent order, must be chained by its
    // right links; leaves also by their left links.
    for (std::size_t d = 0; d < levels_.size(); ++d) {
      const auto& lv = levels_[d];
      for (std::size_t i = 0; i < lv.size(); ++i) {
        // The last node of a level must link right to 0.
        const std::uint32_t want_right = i + 1 < lv.size() ? lv[i + 1].pos : 0;
        if (lv[i].right != want_right) {
          find("link", m.label + ": node " + num(lv[i].pos) + " links right to " +
                           num(lv[i].right) + ", the next node of its level is " +
                           num(want_right));
        }
        const std::uint32_t want_left = i > 0 ? lv[i - 1].pos : 0;
        // Interior nodes must have a left link of 0; leaves must link left to the previous node of
        // their level.
        if (lv[i].leaf ? lv[i].left != want_left : lv[i].left != 0) {
          find("link", m.label + ": node " + num(lv[i].pos) + " links left to " +
                           num(lv[i].left) + ", expected " + num(lv[i].leaf ? want_left : 0));
        }
      }
    }
  }

  struct level_node {
    std::uint32_t pos, right, left;
    bool leaf;
  };

  // Walks depth first, left to right, so each `levels_` entry lists its nodes in key order. Every
  // child is checked against the range (previous separator, its own separator]; `low` is empty for
  // the leftmost path.
  void descend(const member_info& m, std::size_t index, std::uint32_t pos, int depth,
               const std::optional<bytes>& low, const bytes& high) {
    const std::string at = m.label + ": node " + num(pos);
    if (depth > max_tree_depth) return find("depth", at + " lies deeper than 10 levels");
    // `visited_` stops cycles and children shared by two parents from being walked twice.
    if (!visited_.insert(pos).second) return find("twice", at + " is reached twice");
    auto nd = read_node(m, pos);
    if (!nd) return;
    if (levels_.size() <= static_cast<std::size_t>(depth)) levels_.resize(depth + 1u);
    levels_[static_cast<std::size_t>(depth)].push_back({pos, nd->right, nd->left, nd->leaf});
    const std::uint8_t t = m.h.key_type;
    for (std::size_t i = 0; i < nd->entries.size(); ++i) {
      const bytes& key = nd->entries[i].key;
      // Keys must rise strictly, so equal neighbouring keys are reported too.
      if (i > 0 && compare(nd->entries[i - 1].key, key, t) >= 0) {
        find("order", at + ": entry " + num(i + 1) + " is not above entry " + num(i));
      }
      if ((low && compare(key, *low, t) <= 0) || compare(key, high, t) > 0) {
        find("range", at + ": entry " + num(i + 1) + " (" + hex(key) +
                          ") lies outside the range its parent gives");
      }
    }
    if (nd->leaf) {
      if (leaf_depth_ < 0) leaf_depth_ = depth;
      if (depth != leaf_depth_) find("depth", at + ": leaf at another depth than the first leaf");
      if (nd->high != high) {
        find("high", at + ": high key " + hex(nd->high) + " differs from its parent's key " +
                         hex(high));
      }
      for (const entry& e : nd->entries) {
        auto& map = entries_[index];
        // A key seen again in a later leaf overwrites the earlier position, while `index_entries`
        // still counts every entry. The flag starts false until a record matches.
        map[e.key] = {e.pointer, false};
      }
      rep_.index_entries[index] += static_cast<std::uint32_t>(nd->entries.size());
      return;
    }
    // Returns because the high-key check and the child walk both need a last key.
    if (nd->entries.empty()) return find("empty", at + ": interior node without entries");
    if (nd->entries.back().key != high) {
      find("high", at + ": last key " + hex(nd->entries.back().key) +
                       " differs from its parent's key " + hex(high));
    }
    // Each child's lower bound is the previous separator, exclusive; the first child inherits the
    // parent's lower bound.
    std::optional<bytes> lo = low;
    for (const entry& e : nd->entries) {
      if (e.pointer == 0) {
        find("child", at + ": a child pointer is 0");
      } else {
        descend(m, index, e.pointer, depth + 1, lo, e.key);
      }
      lo = e.key;
    }
  }

  // ---- records against entries --------------------------------------------
  void match_records_and_entries() {
    const int k = def_.index_count();
    // `usable` turns false for an index once its segments fail to build a key, which also
    // suppresses that index's stale and wrong-key checks below.
    std::vector<keyfile::key_spec> specs;
    std::vector<bool> usable(static_cast<std::size_t>(k), true);
    for (const keyfile::index_def& d : def_.index_defs) {
      specs.push_back(keyfile::key_spec_from(d, def_.record_length));
    }
    const std::string dn = def_.base_name + ".DAT";
    std::array<std::uint8_t, keyfile::max_key_length> out{};
    std::uint64_t done = 0;
    for (std::uint32_t pos : live_) {
      if (progress_ != nullptr) progress_->update(++done, live_.size());
      std::span<const std::uint8_t> record(data_.data() + pos, record_length_);
      for (std::size_t i = 0; i < specs.size(); ++i) {
        if (!usable[i] || index_.empty()) continue;
        const std::string& name = def_.index_defs[i].index_name;
        // Negative means the definition cannot build keys from these records, and 0 means the
        // record has no key for this index and is skipped; otherwise the value is the key length.
        int n = keyfile::build_key_from(specs[i], record, pos, out);
        if (n < 0) {
          find("def", "index " + name + ": its segments cannot build keys from these records");
          usable[i] = false;
          continue;
        }
        if (n == 0) continue;
        bytes key(out.begin(), out.begin() + n);
        auto& map = entries_[i];
        auto it = map.find(key);
        if (it == map.end()) {
          find("nokey", dn + ": record at " + num(pos) + " has no entry in index " + name +
                            " (key " + hex(key) + ")");
        } else if (it->second.first != pos) {
          find("otherpos", "index " + name + ": key " + hex(key) + " names record " +
                               num(it->second.first) + ", but record " + num(pos) +
                               " has this key too");
        } else {
          // Marks the entry as matched so the second loop skips it.
          it->second.second = true;
        }
      }
    }
    std::set<std::uint32_t> live(live_.begin(), live_.end());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const std::string& name = def_.index_defs[i].index_name;
      for (const auto& [key, val] : entries_[i]) {
        // Only entries no record claimed are examined, in key order.
        if (val.second || !usable[i]) continue;
        const std::uint32_t pos = val.first;
        if (live.count(pos) == 0) {
          find("stale", "index " + name + ": entry " + hex(key) + " names position " + num(pos) +
                            ", which holds no record in use");
          continue;
        }
        std::span<const std::uint8_t> record(data_.data() + pos, record_length_);
        int n = keyfile::build_key_from(specs[i], record, pos, out);
        std::string actual = n > 0 ? hex(bytes(out.begin(), out.begin() + n)) : "none (null key)";
        // If the record's own key differs and is itself in the index, this entry is an extra one.
        // Otherwise, including a null key, the entry holds the wrong key.
        if (n > 0 && bytes(out.begin(), out.begin() + n) != key &&
            entries_[i].count(bytes(out.begin(), out.begin() + n)) != 0) {
          // The record has its right key too: this entry is an extra one.
          find("extra", "index " + name + ": entry " + hex(key) + " names record " + num(pos) +
                            ", whose key is " + actual + " (an extra entry)");
        } else {
          find("wrongkey", "index " + name + ": entry " + hex(key) + " names record " +
                               num(pos) + ", whose key is " + actual);
        }
      }
    }
  }

  const keyfile::file_def& def_;
  const pair_image& image_;
  bool data_only_ = false;
  progress_line* progress_ = nullptr;
  check_report& rep_;
  // Counts every finding by kind, including those beyond the cap.
  std::map<std::string, std::size_t> per_kind_;
  // For each capped kind, the number of findings past the cap.
  std::map<std::string, std::size_t> overflow_;
  bytes data_, index_;
  // Set only at the end of `check_data`; gates the matching pass.
  bool data_ok_ = false;
  std::uint32_t record_length_ = 0;
  std::vector<std::uint32_t> live_;
  std::uint32_t area_ = 0;
  std::uint64_t index_end_ = 0;
  // Per index: key -> (record position, matched by a record).
  std::vector<std::map<bytes, std::pair<std::uint32_t, bool>, bytes_less>> entries_;
  // Per depth, the nodes reached in walk order, used by `check_tree` for the link checks; cleared
  // for each member.
  std::vector<std::vector<level_node>> levels_;
  std::set<std::uint32_t> visited_;
  // Depth of the first leaf reached; -1 until then, and reset for each member.
  int leaf_depth_ = -1;
};

}  // namespace

// Builds a fresh report from one checker run over an image already read.
check_report check_image(const keyfile::file_def& def, const pair_image& image, bool data_only,
                         progress_line* progress) {
  check_report rep;
  checker(def, image, data_only, progress, rep).run();
  return rep;
}

// Reads both files of the pair through `fs` and runs every pass, the index checks included.
check_report check_pair(const keyfile::file_def& def, keyfile::file_system& fs) {
  return check_image(def, read_pair_image(fs, def), false);
}

// Same as above on the real file system through the POSIX file system.
check_report check_pair(const keyfile::file_def& def) {
  keyfile::posix_file_system fs;
  return check_pair(def, fs);
}

}  // namespace kfutil
