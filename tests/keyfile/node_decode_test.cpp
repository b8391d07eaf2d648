// The shared node decoder: node images built by hand, each sound or damaged
// in one way, give the status that names the damage, never a stop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "keyfile/byte_order.h"
#include "keyfile/node_decode.h"

namespace keyfile {
namespace {

using bytes = std::vector<std::uint8_t>;

// A 64-byte leaf of member 0 of a unique index, key length 8, with the
// node header given and `area` as its key area's first bytes.
bytes leaf(std::int16_t count, std::uint16_t used, std::uint8_t flag, std::uint8_t member,
           const bytes& area) {
  bytes n(64, 0);
  put_le16(n.data() + 8, static_cast<std::uint16_t>(count));
  put_le16(n.data() + 10, used);
  n[12] = flag;
  n[13] = member;
  std::copy(area.begin(), area.end(), n.begin() + 14);
  return n;
}

node_format format(std::uint8_t compression) {
  node_format f;
  f.node_size = 64;
  f.key_length = 8;
  f.compression = compression;
  f.duplicates = false;
  f.member_number = 0;
  return f;
}

// Decodes every entry; the first status that is not ok, or ok.
node_status decode_all(const bytes& image, const node_format& f, std::vector<bytes>& keys) {
  const node_head h = read_node_head(image);
  node_status s = check_node_head(h, f);
  if (s != node_status::ok) return s;
  std::array<std::uint8_t, 8> key{};
  int off = 0;
  for (int i = 1; i <= h.entry_count; ++i) {
    decoded_entry e;
    s = decode_entry(f, h.leaf_flag == 1, std::span(image).subspan(14), h.bytes_used, off, i, key,
                     e);
    if (s != node_status::ok) return s;
    keys.emplace_back(key.begin(), key.end());
    off += e.length;
  }
  return off == h.bytes_used ? node_status::ok : node_status::entries_short;
}

// Compressed entries (key type 12): pointer, lead, pad, stored bytes.
// "ABC" + 5 blanks at 141: 8D 00 00 00 | 00 05 | 41 42 43          (9 bytes)
// "ABD" + 5 blanks at 188: BC 00 00 00 | 02 05 | 44                (7 bytes)
const bytes two_entries = {0x8D, 0, 0, 0, 0, 5, 'A', 'B', 'C', 0xBC, 0, 0, 0, 2, 5, 'D'};

TEST(NodeDecode, EachKindOfDamageHasItsOwnStatus) {
  struct row {
    const char* what;
    bytes image;
    std::uint8_t compression;
    node_status want;
  } rows[] = {
      {"two compressed entries", leaf(2, 16, 1, 0, two_entries), 12, node_status::ok},
      {"an empty leaf", leaf(0, 0, 1, 0, {}), 12, node_status::ok},
      {"another member's node", leaf(2, 16, 1, 3, two_entries), 12, node_status::other_member},
      {"leaf flag 2", leaf(2, 16, 2, 0, two_entries), 12, node_status::bad_leaf_flag},
      {"negative count", leaf(-1, 16, 1, 0, two_entries), 12, node_status::negative_count},
      {"used bytes past the key area", leaf(2, 51, 1, 0, two_entries), 12,
       node_status::used_past_area},
      {"uncompressed count and used bytes disagree", leaf(2, 23, 1, 0, {}), 0,
       node_status::width_mismatch},
      {"counts beyond the key", leaf(1, 9, 1, 0, {0x8D, 0, 0, 0, 4, 5, 'A', 'B', 'C'}), 12,
       node_status::counts_too_large},
      {"first entry with a lead", leaf(1, 9, 1, 0, {0x8D, 0, 0, 0, 1, 6, 'B'}), 12,
       node_status::first_has_lead},
      {"entry past the used bytes", leaf(2, 14, 1, 0, two_entries), 12,
       node_status::entry_past_used},
      {"entries end before the used bytes", leaf(2, 18, 1, 0, two_entries), 12,
       node_status::entries_short},
  };
  for (const row& r : rows) {
    std::vector<bytes> keys;
    EXPECT_EQ(decode_all(r.image, format(r.compression), keys), r.want) << r.what;
  }
}

TEST(NodeDecode, CompressedKeysAreRebuiltFromLeadAndPad) {
  std::vector<bytes> keys;
  ASSERT_EQ(decode_all(leaf(2, 16, 1, 0, two_entries), format(12), keys), node_status::ok);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], (bytes{'A', 'B', 'C', ' ', ' ', ' ', ' ', ' '}));
  EXPECT_EQ(keys[1], (bytes{'A', 'B', 'D', ' ', ' ', ' ', ' ', ' '}));
  decoded_entry e;
  std::array<std::uint8_t, 8> key{};
  const bytes image = leaf(2, 16, 1, 0, two_entries);
  ASSERT_EQ(decode_entry(format(12), true, std::span(image).subspan(14), 16, 9, 2, key, e),
            node_status::ok);
  EXPECT_EQ(e.pointer, 188u);
  EXPECT_EQ(e.length, 7);
  EXPECT_EQ(e.lead, 2);
  EXPECT_EQ(e.pad, 5);
}

}  // namespace
}  // namespace keyfile
