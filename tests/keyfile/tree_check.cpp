/*
 * Decodes an index file's bytes directly into member headers, nodes and entries, then walks one
 * member's B-tree level by level to check it. read_member takes the 64-byte header of member k.
 * read_node expands one node, rebuilding lead- and pad-compressed keys from the previous entry.
 * order_keys compares keys forward, or from the last byte for the reverse type. The checker starts
 * at the root, follows right links across each level, and matches every level against the child
 * list its parent level produced; the first problem found ends the check and is returned as text.
 */
#include "tests/keyfile/tree_check.h"

#include <sstream>

namespace keyfile_test {
namespace {

// Fields are little-endian; a field that would run past the end of the file reads as 0, so a
// truncated file yields zero links and counts.
std::uint32_t le32(const std::vector<std::uint8_t>& f, std::size_t at) {
  if (at + 4 > f.size()) return 0;
  return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<std::uint32_t>(f[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t>& f, std::size_t at) {
  if (at + 2 > f.size()) return 0;
  return static_cast<std::uint16_t>(f[at] | (f[at + 1] << 8));
}

}  // namespace

// Member k's header starts at 64*k, so member 2's fields lie from byte 128 and its root position
// at 168. Every read is bounds-checked, so a member beyond the file comes back all zero, and
// check_tree then passes it as an empty tree.
raw_member read_member(const std::vector<std::uint8_t>& file, int k) {
  const std::size_t h = 64u * static_cast<std::size_t>(k);
  raw_member m;
  m.node_size = le16(file, h + 2);
  m.key_type = h + 17 < file.size() ? file[h + 17] : 0;
  m.duplicates = h + 18 < file.size() && file[h + 18] != 0;
  m.root = le32(file, h + 40);
  m.leaf_capacity = le16(file, h + 50);
  m.interior_capacity = le16(file, h + 52);
  m.leaf_max = le16(file, h + 54);
  m.interior_max = le16(file, h + 56);
  m.key_length = le16(file, h + 58);
  m.member_number = le16(file, h + 62);
  return m;
}

// Both keys must be a.size() bytes long. A key type that equals 1 once bit 0x10 is ignored
// compares from the last byte backward: CAA sorts before BBA because their last bytes tie and A <
// B in the middle. Every other type compares unsigned bytes forward.
int order_keys(const key_bytes& a, const key_bytes& b, std::uint8_t key_type) {
  const std::size_t n = a.size();
  if ((key_type & 0xEF) == 1) {
    for (std::size_t i = n; i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// Node header: right link at +0, left link at +4, signed entry count at +8, bytes_used at +10,
// leaf flag at +12, member byte at +13, entries from +14. On a decoding error the entries read so
// far are kept in the returned node.
raw_node read_node(const std::vector<std::uint8_t>& file, const raw_member& m, std::uint32_t pos,
                   std::string& error) {
  raw_node n;
  error.clear();
  // Position 0 stands for no node, and all node_size bytes must lie inside the file.
  if (pos == 0 || pos + m.node_size > file.size()) {
    error = "node position outside the file";
    return n;
  }
  n.right = le32(file, pos);
  n.left = le32(file, pos + 4);
  n.count = static_cast<std::int16_t>(le16(file, pos + 8));
  n.bytes_used = le16(file, pos + 10);
  n.leaf = file[pos + 12];
  n.member = file[pos + 13];
  const std::size_t area = pos + 14;
  // Key type bit 0x04 gives each entry a lead-count byte, and bit 0x08 a pad-count byte.
  const bool lead_bit = (m.key_type & 0x04) != 0;
  const bool pad_bit = (m.key_type & 0x08) != 0;
  // Only leaves of a duplicates member drop the separate 4-byte pointer; their record sits in the
  // key's last four bytes.
  const bool pointer = !(n.leaf == 1 && m.duplicates);
  // mlen is the compressible part, because a duplicates key's 4-byte record suffix is always
  // stored whole; e is the largest entry size without its pointer.
  const int mlen = m.key_length - (m.duplicates ? 4 : 0);
  const int e = m.key_length + (lead_bit ? 1 : 0) + (pad_bit ? 1 : 0);
  if (n.leaf == 1) {
    const int max = m.leaf_max;
    // The leaf's high key follows room for leaf_max-1 full-size entries. With an 8-byte key, no
    // count bytes and leaf_max 5: e = 8 and slot = (8+4)*4+4 = 52, so the high key fills area+52
    // up to area+60.
    const int slot = pointer ? (e + 4) * (max - 1) + 4 : e * (max - 1);
    n.high_key.assign(file.begin() + static_cast<long>(area + slot),
                      file.begin() + static_cast<long>(area + slot + m.key_length));
  }
  int off = 0;
  // For the first entry prev is read only if that entry claims a lead, which level rejects.
  key_bytes prev(m.key_length, 0);
  for (int i = 0; i < n.count; ++i) {
    raw_entry en;
    std::size_t p = area + static_cast<std::size_t>(off);
    // Tested before each entry, so a count larger than bytes_used covers fails at the first entry
    // that would start at or past bytes_used.
    if (off >= n.bytes_used) {
      error = "entries run past bytes_used";
      return n;
    }
    if (pointer) {
      en.pointer = le32(file, p);
      p += 4;
    }
    if (lead_bit) en.lead = file[p++];
    if (pad_bit) en.pad = file[p++];
    // Lead and pad together may cover at most the compressible bytes; otherwise stored would be
    // negative.
    if (en.lead + en.pad > mlen) {
      error = "lead + pad exceed the compressible length";
      return n;
    }
    // Pad positions keep these blanks. With mlen 8, lead 3 and pad 2, the key copies 3 bytes from
    // prev, reads 3 bytes, and leaves the last 2 as ' '.
    en.key.assign(m.key_length, ' ');
    for (int j = 0; j < en.lead; ++j) en.key[j] = prev[j];
    const int stored = mlen - en.lead - en.pad;
    for (int j = 0; j < stored; ++j) en.key[en.lead + j] = file[p++];
    if (m.duplicates) {
      for (int j = 0; j < 4; ++j) en.key[mlen + j] = file[p++];
      if (!pointer) {
        // The suffix is big-endian, so the bytes 00 00 01 05 give record 0x105.
        en.pointer = (static_cast<std::uint32_t>(en.key[mlen]) << 24) | (en.key[mlen + 1] << 16) |
                     (en.key[mlen + 2] << 8) | en.key[mlen + 3];
      }
    }
    // Length counts the bytes consumed. With a pointer, both count bytes, lead 3 and pad 2 of mlen
    // 8, it is 4+1+1+3 = 9.
    en.length = static_cast<int>(p - (area + off));
    off += en.length;
    prev = en.key;
    n.entries.push_back(en);
  }
  // The entries must fill bytes_used exactly; the decoded node is still returned along with this
  // error.
  if (off != n.bytes_used) error = "bytes_used differs from the decoded entries";
  return n;
}

namespace {

// Holds one member's header and collects the text of the failure that stopped the check, tagged
// with the node position.
struct checker {
  const std::vector<std::uint8_t>& file;
  raw_member m;
  int k;
  std::ostringstream problems;

  bool fail(const std::string& what, std::uint32_t pos) {
    problems << what << " (node " << pos << ")";
    return false;
  }

  // A leaf's last key is its stored high key; an interior node's is its last entry, which level
  // has already required to exist.
  const key_bytes& last_key(const raw_node& n) {
    return n.leaf == 1 ? n.high_key : n.entries.back().key;
  }

  // Checks one level given its leftmost node; returns the child list (for
  // interior levels) or fills the leaf entries.
  bool level(std::uint32_t leftmost, bool expect_leaf, std::vector<std::uint32_t>& nodes,
             std::vector<std::pair<key_bytes, std::uint32_t>>& leaf_entries,
             std::vector<std::pair<std::uint32_t, key_bytes>>& children) {
    const bool pointer = !(expect_leaf && m.duplicates);
    const int mlen = m.key_length - (m.duplicates ? 4 : 0);
    std::uint32_t pos = leftmost;
    std::uint32_t prev_pos = 0;
    key_bytes prev_key;
    key_bytes prev_high;
    bool have_prev = false;
    // Caps the walk at 100000 nodes, so a cycle of right links ends with an error.
    int guard = 0;
    while (pos != 0) {
      if (++guard > 100000) return fail("right links cycle", pos);
      std::string err;
      const raw_node n = read_node(file, m, pos, err);
      if (!err.empty()) return fail(err, pos);
      nodes.push_back(pos);
      if (n.member != m.member_number) return fail("member byte", pos);
      if (n.leaf != (expect_leaf ? 1 : 0)) return fail("leaf flag", pos);
      const int cap = expect_leaf ? m.leaf_capacity : m.interior_capacity;
      if (n.bytes_used > cap) return fail("bytes_used above capacity", pos);
      // A leaf's left link must name the node walked just before it, with 0 for the leftmost leaf;
      // interior nodes carry no left links.
      if (expect_leaf && n.left != prev_pos) return fail("left link", pos);
      if (!expect_leaf && n.left != 0) return fail("interior left link not 0", pos);
      if (!expect_leaf && n.count == 0) return fail("empty interior node", pos);
      for (std::size_t i = 0; i < n.entries.size(); ++i) {
        const raw_entry& e = n.entries[i];
        // Compression restarts in each node: the first entry shares nothing with the previous
        // node's last key.
        if (i == 0 && e.lead != 0) return fail("first entry has a lead", pos);
        // A lead may not reach into the previous entry's pad region: with mlen 8 and a previous
        // pad of 3, the lead is at most 5.
        if (i > 0 && e.lead > mlen - n.entries[i - 1].pad) {
          return fail("lead reaches beyond the bytes the previous entry stores", pos);
        }
        if (i > 0) {
          for (int j = 0; j < e.lead; ++j) {
            if (e.key[j] != n.entries[i - 1].key[j]) return fail("lead mismatch", pos);
          }
        }
        // prev_key carries across right links, so keys must rise strictly along the whole level,
        // not only within a node.
        if (have_prev && order_keys(prev_key, e.key, m.key_type) >= 0) {
          return fail("keys out of order", pos);
        }
        // Each key must also exceed the high key of the node to its left, which also holds for an
        // empty leaf.
        if (have_prev && !prev_high.empty() && order_keys(e.key, prev_high, m.key_type) <= 0) {
          return fail("key not above the left neighbour's high key", pos);
        }
        prev_key = e.key;
        have_prev = true;
        if (expect_leaf) {
          // A leaf key may equal its leaf's high key but not exceed it.
          if (order_keys(e.key, n.high_key, m.key_type) > 0) return fail("key above high key", pos);
          leaf_entries.emplace_back(e.key, e.pointer);
        } else {
          if (!pointer) return fail("interior without pointers", pos);
          children.emplace_back(e.pointer, e.key);
        }
      }
      // An empty leaf leaves prev_key as it was but still passes on its own high key.
      prev_high = last_key(n);
      if (n.right == 0) {
        // The rightmost node of every level must end in a key made only of 0xFF bytes.
        const key_bytes ff(m.key_length, 0xFF);
        if (last_key(n) != ff) return fail("rightmost high key is not 0xFF..FF", pos);
      }
      prev_pos = pos;
      pos = n.right;
    }
    return true;
  }

  // A root of 0 means no tree, and that passes. Each pass reads the level's leftmost node to learn
  // whether this is the leaf level, checks the whole level, compares it with the child list
  // gathered from the level above, and then moves down to the first child. leaf_entries is filled
  // only at the leaf level.
  std::string run(std::vector<std::pair<key_bytes, std::uint32_t>>& leaf_entries) {
    leaf_entries.clear();
    if (m.root == 0) return "";
    std::uint32_t leftmost = m.root;
    std::vector<std::pair<std::uint32_t, key_bytes>> expected_children;
    bool first_level = true;
    // Twelve passes bound the descent, so a deeper chain ends with an error instead of looping.
    for (int depth = 0; depth < 12; ++depth) {
      std::string err;
      const raw_node top = read_node(file, m, leftmost, err);
      if (!err.empty()) return err;
      const bool leaf = top.leaf == 1;
      std::vector<std::uint32_t> nodes;
      std::vector<std::pair<std::uint32_t, key_bytes>> children;
      if (!level(leftmost, leaf, nodes, leaf_entries, children)) return problems.str();
      // The root level must be a single node.
      if (first_level && nodes.size() != 1) return "root has right neighbours";
      if (!first_level) {
        // The nodes reached by right links must be exactly the parents' children in entry order,
        // and each parent key must equal its child's last key.
        if (nodes.size() != expected_children.size()) return "parents do not name every child";
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          if (nodes[i] != expected_children[i].first) return "children out of link order";
          const raw_node child = read_node(file, m, nodes[i], err);
          if (last_key(child) != expected_children[i].second) {
            return "parent entry is not the child's high key";
          }
        }
      }
      if (leaf) return "";
      first_level = false;
      expected_children = children;
      leftmost = children.front().first;
    }
    return "tree deeper than 12 levels";
  }
};

}  // namespace

std::string check_tree(const std::vector<std::uint8_t>& file, int k,
                       std::vector<std::pair<key_bytes, std::uint32_t>>& leaf_entries) {
  // Starts a checker with member k's header and an empty problem stream.
  checker c{file, read_member(file, k), k, {}};
  return c.run(leaf_entries);
}

}  // namespace keyfile_test
