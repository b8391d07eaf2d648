#include "keyfile/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "keyfile/byte_order.h"
#include "keyfile/error_codes.h"

namespace keyfile {
namespace {

constexpr std::array<std::uint8_t, 8> journal_magic = {'D', 'V', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::uint32_t frame_mark = 0x314D5246;  // "FRM1"
constexpr std::size_t frame_fixed = 24;            // bytes before the before hashes
constexpr std::size_t frame_check = 8;
constexpr std::size_t boot_field = 40;
constexpr std::uint32_t last_frame = 1;
constexpr std::uint64_t max_frame_length = std::uint64_t{1} << 24;
constexpr std::uint64_t hash_basis = 0xcbf29ce484222325ull;
// The journal is grown once with zeros to this size (see journal.h).
constexpr std::uint64_t journal_reserve = journal_header_size + journal_limit + 64 * 1024;

std::uint64_t piece_count(std::uint64_t pos, std::uint64_t len) {
  return (pos + len - 1) / journal_piece - pos / journal_piece + 1;
}

// Bounds of piece i of the range [pos, pos + len).
void piece_bounds(std::uint64_t pos, std::uint64_t len, std::uint64_t i, std::uint64_t& a,
                  std::uint64_t& b) {
  const std::uint64_t base = (pos / journal_piece + i) * journal_piece;
  a = std::max(pos, base);
  b = std::min(pos + len, base + journal_piece);
}

// Hash of what a file held in a piece: its bytes and how many there were
// (a piece past the file's end holds fewer, or none).
std::uint64_t piece_hash(std::span<const std::uint8_t> present) {
  std::array<std::uint8_t, 8> count{};
  put_le64(count.data(), present.size());
  return journal_hash(journal_hash(hash_basis, present), count);
}

std::uint64_t generation_seed(std::uint64_t generation) {
  std::array<std::uint8_t, 8> g{};
  put_le64(g.data(), generation);
  return journal_hash(hash_basis, g);
}

std::uint64_t fresh_generation() {
  std::random_device rd;
  const std::uint64_t g = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  return (g & 0x00FFFFFFFFFFFFFFull) | 1;  // room to count up without wrapping
}

// One frame found in the journal.
struct frame_view {
  int slot = 0;
  std::uint64_t pos = 0;
  std::uint64_t len = 0;
  const std::uint8_t* hashes = nullptr;
  const std::uint8_t* bytes = nullptr;
};

}  // namespace

std::uint64_t journal_hash(std::uint64_t seed, std::span<const std::uint8_t> bytes) {
  std::uint64_t h = seed;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

pair_journal::pair_journal(file_system& fs, std::string data_path, std::string index_path)
    : fs_(fs),
      data_path_(std::move(data_path)),
      index_path_(std::move(index_path)),
      journal_path_(journal_path_for(data_path_)) {}

pair_journal::~pair_journal() {
  if (log_ && depth_ > 0) log_->unlock();
  for (auto& t : targets_) {
    if (t) (void)t->close();
  }
  if (log_) (void)log_->close();
}

std::string pair_journal::journal_path_for(const std::string& data_path) {
  std::string base = data_path;
  if (base.size() >= 4) {
    std::string tail = base.substr(base.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    if (tail == ".DAT") base.resize(base.size() - 4);
  }
  return base + ".JNL";
}

// ---------------------------------------------------------------- header

int pair_journal::read_header(bool& valid) {
  std::array<std::uint8_t, journal_header_size> raw{};
  valid = false;
  const long got = log_->read_at(0, raw);
  if (got < 0) return err::journal_unusable;
  if (static_cast<std::uint64_t>(got) < journal_header_size) return 0;
  if (!std::equal(journal_magic.begin(), journal_magic.end(), raw.begin())) return 0;
  // The checked part changes only at checkpoints: its check is worked out
  // again only when its bytes differ from the last good ones.
  if (!std::equal(raw.begin(), raw.begin() + 72, checked_.begin())) {
    if (journal_hash(hash_basis, std::span(raw.data(), 64)) != get_le64(raw.data() + 64)) return 0;
    std::copy_n(raw.begin(), 72, checked_.begin());
  }
  journal_header h;
  h.generation = get_le64(raw.data() + 8);
  h.flags = get_le32(raw.data() + 16);
  const auto* boot = reinterpret_cast<const char*>(raw.data() + 24);
  h.boot_id.assign(boot, strnlen(boot, boot_field));
  h.committed_end = get_le64(raw.data() + 72);
  h.applied_end = get_le64(raw.data() + 80);
  h.change_count = get_le64(raw.data() + 88);
  h.end_chain = get_le64(raw.data() + 96);
  if (h.committed_end < journal_header_size || h.applied_end < journal_header_size ||
      h.applied_end > h.committed_end) {
    return 0;
  }
  header_ = h;
  valid = true;
  return 0;
}

// Encodes the header (layout in journal.h; changing this changes the
// journal's format) and writes it, syncing the journal when asked.
int pair_journal::write_header(bool sync) {
  std::array<std::uint8_t, journal_header_size> raw{};
  std::copy(journal_magic.begin(), journal_magic.end(), raw.begin());
  put_le64(raw.data() + 8, header_.generation);
  put_le32(raw.data() + 16, header_.flags);
  std::memcpy(raw.data() + 24, header_.boot_id.data(),
              std::min(header_.boot_id.size(), boot_field));
  put_le64(raw.data() + 64, journal_hash(hash_basis, std::span(raw.data(), 64)));
  put_le64(raw.data() + 72, header_.committed_end);
  put_le64(raw.data() + 80, header_.applied_end);
  put_le64(raw.data() + 88, header_.change_count);
  put_le64(raw.data() + 96, header_.end_chain);
  if (log_->write_at(0, raw) != static_cast<long>(raw.size())) return err::journal_write_failed;
  if (sync && !sync_file(*log_)) return err::journal_write_failed;
  return 0;
}

bool pair_journal::sync_file(file& f) {
  ++stats_.syncs;
  return f.sync();
}

int pair_journal::initialise() {
  header_ = journal_header{};
  header_.generation = fresh_generation();
  // A journal made anew counts changes from a number no reader has seen.
  header_.change_count = header_.generation;
  header_.boot_id = boot_id_;
  header_.end_chain = generation_seed(header_.generation);
  const std::uint64_t size = log_->size();
  if (size == UINT64_MAX) return err::journal_unusable;
  std::vector<std::uint8_t> zeros(64 * 1024, 0);
  for (std::uint64_t at = std::max(size, journal_header_size); at < journal_reserve;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), journal_reserve - at));
    if (log_->write_at(at, std::span(zeros.data(), n)) != static_cast<long>(n)) {
      return err::journal_unusable;
    }
    at += n;
  }
  if (write_header(true) != 0) return err::journal_unusable;
  if (!fs_.sync_directory(journal_path_)) return err::journal_unusable;
  return 0;
}

// ---------------------------------------------------------------- attach, lock

int pair_journal::attach(int timeout_ms) {
  boot_id_ = fs_.boot_id();
  if (boot_id_.size() > boot_field) boot_id_.resize(boot_field);
  log_ = fs_.open_or_create(journal_path_);
  if (!log_) return err::journal_unusable;
  const lock_result lr = log_->lock(lock_kind::exclusive, timeout_ms);
  if (lr != lock_result::taken) {
    log_.reset();
    return lr == lock_result::timed_out ? err::lock_timeout : err::journal_unusable;
  }
  bool valid = false;
  int r = read_header(valid);
  if (r == 0 && !valid) r = initialise();
  log_->unlock();
  if (r != 0) log_.reset();
  changed_ = true;
  return r;
}

int pair_journal::relock_exclusive(int timeout_ms) {
  const lock_result lr = log_->lock(lock_kind::exclusive, timeout_ms);
  if (lr != lock_result::taken) {
    return lr == lock_result::timed_out ? err::lock_timeout : err::journal_unusable;
  }
  exclusive_ = true;
  return 0;
}

bool pair_journal::needs_recovery(bool valid) const {
  return !valid || (header_.flags & journal_creating) != 0 || header_.boot_id != boot_id_ ||
         header_.applied_end != header_.committed_end;
}

int pair_journal::lock(lock_kind kind, int timeout_ms) {
  if (!log_) return err::journal_unusable;
  if (depth_ > 0) {
    if (kind == lock_kind::exclusive && !exclusive_) {
      const int r = relock_exclusive(timeout_ms);
      if (r != 0) return r;
    }
    ++depth_;
    return 0;
  }
  for (int attempt = 0;; ++attempt) {
    const lock_result lr = log_->lock(kind, timeout_ms);
    if (lr != lock_result::taken) {
      return lr == lock_result::timed_out ? err::lock_timeout : err::journal_unusable;
    }
    exclusive_ = kind == lock_kind::exclusive;
    // A writer makes sure that the sidecar it locked is the one the name
    // leads to now (it may have been removed and made anew).
    if (!exclusive_ || attempt >= 3 || fs_.identity(journal_path_) == log_->identity()) break;
    log_->unlock();
    auto fresh = fs_.open_or_create(journal_path_);
    if (!fresh) return err::journal_unusable;
    log_ = std::move(fresh);
  }
  depth_ = 1;
  bool valid = false;
  int r = read_header(valid);
  if (r == 0 && needs_recovery(valid)) {
    // Let go before asking for the exclusive lock: two readers converting
    // their shared locks at once would wait for each other.
    if (!exclusive_) {
      log_->unlock();
      r = relock_exclusive(timeout_ms);
    }
    if (r == 0) r = read_header(valid);
    if (r == 0 && needs_recovery(valid)) r = recover(valid);
  }
  if (r != 0) {
    depth_ = 0;
    exclusive_ = false;
    log_->unlock();
    return r;
  }
  changed_ = dropped_ || !seen_valid_ || header_.change_count != seen_change_count_;
  dropped_ = false;
  return 0;
}

int pair_journal::inspect(int timeout_ms, bool& pending) {
  pending = false;
  boot_id_ = fs_.boot_id();
  if (boot_id_.size() > boot_field) boot_id_.resize(boot_field);
  if (!fs_.exists(journal_path_)) return 0;
  // Reading needs no more than a read-only handle (a pair on read-only
  // media, or one this user may only read).
  log_ = fs_.open(journal_path_);
  if (!log_) log_ = fs_.open_read_only(journal_path_);
  if (!log_) return err::journal_unusable;
  const lock_result lr = log_->lock(lock_kind::shared, timeout_ms);
  if (lr != lock_result::taken) {
    log_.reset();
    return lr == lock_result::timed_out ? err::lock_timeout : err::journal_unusable;
  }
  depth_ = 1;
  exclusive_ = false;
  bool valid = false;
  const int r = read_header(valid);
  if (r != 0) {
    unlock();
    return r;
  }
  // A header that is not valid holds nothing to replay; a checkpoint after
  // a restart with nothing to replay is no damage either.
  pending = valid && ((header_.flags & journal_creating) != 0 ||
                      header_.applied_end != header_.committed_end ||
                      (header_.boot_id != boot_id_ && header_.committed_end > journal_header_size));
  return 0;
}

void pair_journal::unlock() {
  if (depth_ == 0 || !log_) return;
  if (--depth_ > 0) return;
  if (has_staged()) discard();
  seen_change_count_ = header_.change_count;
  seen_valid_ = true;
  exclusive_ = false;
  log_->unlock();
}

// ---------------------------------------------------------------- staging

void pair_journal::stage(int slot, std::uint64_t pos, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  auto& m = staged_[slot].extents;
  std::uint64_t start = pos;
  std::uint64_t end = pos + bytes.size();
  auto first = m.upper_bound(pos);
  if (first != m.begin()) {
    auto before = std::prev(first);
    if (before->first + before->second.size() >= pos) first = before;
  }
  auto last = first;
  while (last != m.end() && last->first <= end) ++last;
  if (first != last) {
    start = std::min(start, first->first);
    auto back = std::prev(last);
    end = std::max(end, back->first + back->second.size());
  }
  std::vector<std::uint8_t> merged(static_cast<std::size_t>(end - start));
  for (auto it = first; it != last; ++it) {
    std::copy(it->second.begin(), it->second.end(), merged.begin() + static_cast<long>(it->first - start));
  }
  std::copy(bytes.begin(), bytes.end(), merged.begin() + static_cast<long>(pos - start));
  m.erase(first, last);
  m.emplace(start, std::move(merged));
}

std::size_t pair_journal::overlay(int slot, std::uint64_t pos, std::span<std::uint8_t> buf,
                                  std::size_t got) const {
  const auto& m = staged_[slot].extents;
  if (m.empty() || buf.empty()) return got;
  const std::uint64_t end = pos + buf.size();
  auto it = m.upper_bound(pos);
  if (it != m.begin()) --it;
  for (; it != m.end() && it->first < end; ++it) {
    const std::uint64_t a = std::max(pos, it->first);
    const std::uint64_t b = std::min(end, it->first + it->second.size());
    if (a >= b) continue;
    std::copy_n(it->second.begin() + static_cast<long>(a - it->first), b - a,
                buf.begin() + static_cast<long>(a - pos));
  }
  // Staged bytes past the file's end make the read longer.
  std::size_t valid = got;
  while (valid < buf.size()) {
    auto cover = m.upper_bound(pos + valid);
    if (cover == m.begin()) break;
    --cover;
    const std::uint64_t cover_end = cover->first + cover->second.size();
    if (cover_end <= pos + valid) break;
    valid = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), cover_end - pos));
  }
  return valid;
}

bool pair_journal::has_staged() const {
  return !staged_[0].extents.empty() || !staged_[1].extents.empty();
}

std::uint64_t pair_journal::staged_end(int slot) const {
  const auto& m = staged_[slot].extents;
  if (m.empty()) return 0;
  const auto& last = *m.rbegin();
  return last.first + last.second.size();
}

void pair_journal::discard() {
  if (has_staged()) dropped_ = true;
  for (auto& s : staged_) s.extents.clear();
}

file* pair_journal::target(int slot) {
  if (!targets_[slot]) targets_[slot] = fs_.open(slot == 0 ? data_path_ : index_path_);
  return targets_[slot].get();
}

// ---------------------------------------------------------------- commit

int pair_journal::commit(bool durable) {
  if (!has_staged()) return 0;
  if (header_.committed_end - journal_header_size > (durable ? journal_limit : journal_bulk_limit)) {
    const int r = checkpoint();
    if (r != 0) {
      discard();
      return r;
    }
  }
  // Frames (layout in journal.h; changing this changes the journal's format).
  std::vector<std::uint8_t> out;
  std::uint64_t chain = header_.end_chain;
  std::size_t last_flags = 0;
  // What the files held, extent by extent, to put back if writing them fails.
  std::vector<std::vector<std::uint8_t>> befores;
  for (int slot = 0; slot < journal_slots; ++slot) {
    for (const auto& [pos, bytes] : staged_[slot].extents) {
      file* f = target(slot);
      // A frame the replay would refuse is never written.
      if (f == nullptr || pos + bytes.size() > 0xFFFFFFFFull + 1 ||
          bytes.size() > max_frame_length) {
        discard();
        return err::journal_write_failed;
      }
      std::vector<std::uint8_t>& before = befores.emplace_back(bytes.size(), 0);
      const long got = f->read_at(pos, before);
      if (got < 0) {
        discard();
        return err::journal_write_failed;
      }
      before.resize(static_cast<std::size_t>(got));
      const std::uint64_t pieces = piece_count(pos, bytes.size());
      const std::size_t at = out.size();
      out.resize(at + frame_fixed + 8 * pieces + bytes.size() + frame_check);
      std::uint8_t* p = out.data() + at;
      put_le32(p, frame_mark);
      p[4] = static_cast<std::uint8_t>(slot);
      p[5] = 0;
      put_le16(p + 6, static_cast<std::uint16_t>(pieces));
      put_le32(p + 8, static_cast<std::uint32_t>(pos));
      put_le32(p + 12, static_cast<std::uint32_t>(bytes.size()));
      put_le64(p + 16, header_.generation);
      for (std::uint64_t i = 0; i < pieces; ++i) {
        std::uint64_t a = 0, b = 0;
        piece_bounds(pos, bytes.size(), i, a, b);
        const std::uint64_t have_end = std::min<std::uint64_t>(b, pos + static_cast<std::uint64_t>(got));
        const std::size_t have = have_end > a ? static_cast<std::size_t>(have_end - a) : 0;
        put_le64(p + frame_fixed + 8 * i,
                 piece_hash(std::span(before.data() + (a - pos), have)));
      }
      std::copy(bytes.begin(), bytes.end(), p + frame_fixed + 8 * pieces);
      last_flags = at + 5;
    }
  }
  out[last_flags] = last_frame;
  // Chain checks are worked out once the last frame is marked.
  for (std::size_t at = 0; at < out.size();) {
    const std::uint64_t pieces = get_le16(out.data() + at + 6);
    const std::uint64_t len = get_le32(out.data() + at + 12);
    const std::size_t body = static_cast<std::size_t>(frame_fixed + 8 * pieces + len);
    chain = journal_hash(chain, std::span(out.data() + at, body));
    put_le64(out.data() + at + body, chain);
    at += body + frame_check;
  }
  const journal_header old = header_;
  const std::uint64_t start = header_.committed_end;
  auto give_up = [&]() {
    header_ = old;
    std::array<std::uint8_t, 4> wipe{};
    (void)log_->write_at(start, wipe);  // a frame that never counted is never replayed
    (void)write_header(false);
    (void)sync_file(*log_);  // even after a power cut
    discard();
    return err::journal_write_failed;
  };
  if (log_->write_at(start, out) != static_cast<long>(out.size())) return give_up();
  header_.committed_end = start + out.size();
  header_.end_chain = chain;
  ++header_.change_count;
  if (write_header(false) != 0) return give_up();
  if (durable && !sync_file(*log_)) return give_up();
  // Durable from here. The pair's files are written; if they refuse, the
  // change is taken back (take_back), to their old lengths too.
  std::array<std::uint64_t, journal_slots> lengths{};
  for (int slot = 0; slot < journal_slots; ++slot) {
    file* f = target(slot);
    lengths[static_cast<std::size_t>(slot)] = f == nullptr ? UINT64_MAX : f->size();
  }
  bool applied = true;
  for (int slot = 0; slot < journal_slots && applied; ++slot) {
    file* f = target(slot);
    for (const auto& [pos, bytes] : staged_[slot].extents) {
      if (f == nullptr || f->write_at(pos, bytes) != static_cast<long>(bytes.size())) {
        applied = false;
        break;
      }
    }
  }
  if (!applied) {
    // The files refused the change: put back what they held and take the
    // transaction out of the journal, so that the change is not made at
    // all. When even that fails it stays committed, and the next lock
    // finishes it.
    const int r = take_back(befores, lengths, start, old);
    for (auto& x : staged_) x.extents.clear();
    return r;
  }
  for (auto& x : staged_) x.extents.clear();
  ++stats_.commits;
  header_.applied_end = header_.committed_end;
  (void)write_header(false);
  return 0;
}

int pair_journal::take_back(const std::vector<std::vector<std::uint8_t>>& befores,
                            const std::array<std::uint64_t, journal_slots>& lengths,
                            std::uint64_t start, const journal_header& old) {
  std::size_t i = 0;
  bool restored = true;
  for (int slot = 0; slot < journal_slots; ++slot) {
    file* f = target(slot);
    for (const auto& [pos, bytes] : staged_[slot].extents) {
      const std::vector<std::uint8_t>& before = befores[i++];
      if (f == nullptr ||
          (!before.empty() && f->write_at(pos, before) != static_cast<long>(before.size()))) {
        restored = false;
      }
    }
    // A change that grew the file leaves it as long as it was (the format
    // has no bytes past the physical end); a file that cannot be cut keeps
    // them, and no reader looks at them.
    const std::uint64_t length = lengths[static_cast<std::size_t>(slot)];
    if (f != nullptr && length != UINT64_MAX && f->size() > length) (void)f->truncate(length);
  }
  std::array<std::uint8_t, 4> wipe{};
  if (!restored || log_->write_at(start, wipe) != static_cast<long>(wipe.size())) {
    return err::short_write;
  }
  header_ = old;
  dropped_ = true;
  (void)write_header(true);  // the wiped frame already keeps the change out
  return err::short_write;
}

int pair_journal::checkpoint() {
  for (int slot = 0; slot < journal_slots; ++slot) {
    file* f = target(slot);
    // A pair not made yet (or removed) has nothing to sync.
    if (f == nullptr && fs_.exists(slot == 0 ? data_path_ : index_path_)) return err::open_refused;
    if (f != nullptr && !sync_file(*f)) return err::short_write;
  }
  header_.generation += 1;
  header_.committed_end = journal_header_size;
  header_.applied_end = journal_header_size;
  header_.end_chain = generation_seed(header_.generation);
  header_.boot_id = boot_id_;
  if (write_header(true) != 0) return err::journal_write_failed;
  ++stats_.checkpoints;
  return 0;
}

// ---------------------------------------------------------------- creation

int pair_journal::begin_create() {
  header_.flags |= journal_creating;
  return write_header(true);
}

int pair_journal::finish_create(bool ok) {
  if (!ok && !fs_.sync_directory(data_path_)) return err::journal_write_failed;
  header_.flags &= ~journal_creating;
  ++header_.change_count;
  return write_header(true);
}

int pair_journal::remove_pair() {
  for (auto& t : targets_) {
    if (t) (void)t->close();
    t.reset();
  }
  (void)fs_.remove(data_path_);
  (void)fs_.remove(index_path_);
  return fs_.sync_directory(data_path_) ? 0 : err::journal_write_failed;
}

// ---------------------------------------------------------------- recovery

int pair_journal::recover(bool valid) {
  ++stats_.recoveries;
  for (auto& t : targets_) {
    if (t) (void)t->close();
    t.reset();
  }
  if (!valid) return initialise() == 0 ? 0 : err::journal_unusable;
  if ((header_.flags & journal_creating) != 0) {
    const int r = remove_pair();
    if (r != 0) return r;
    header_.flags &= ~journal_creating;
    ++header_.change_count;
    return checkpoint_after_removal();
  }
  const bool other_boot = header_.boot_id != boot_id_;
  // On this boot the page cache kept every write of the transactions noted
  // as applied; only the one whose writer died part way is finished, piece
  // by piece where the file still holds the old bytes. After a restart any
  // write since the last checkpoint may be lost, so every complete
  // transaction that reached the disk is written again, in order.
  std::uint64_t end = other_boot ? UINT64_MAX : header_.committed_end;
  const std::uint64_t from = other_boot ? journal_header_size : header_.applied_end;
  std::uint64_t chain = 0;
  int r = replay(from, end, chain, !other_boot);
  if (r != 0) return r;
  // Frames that do not read back whole where they should end the journal
  // early: what came before them is applied, so a checkpoint makes it safe.
  const bool cut_short = end < header_.applied_end;
  ++header_.change_count;
  header_.committed_end = end;
  header_.applied_end = end;
  header_.end_chain = chain;
  if (other_boot || cut_short) return checkpoint();
  return write_header(false);
}

int pair_journal::checkpoint_after_removal() {
  header_.generation += 1;
  header_.committed_end = journal_header_size;
  header_.applied_end = journal_header_size;
  header_.end_chain = generation_seed(header_.generation);
  header_.boot_id = boot_id_;
  return write_header(true);
}

// Walks the complete transactions from the first frame up to `end` (or as
// far as valid frames go when end is UINT64_MAX) and writes those that
// begin at or after `from`: every piece, or with `only_old` only the pieces
// where the file still holds the bytes the transaction replaced. Leaves in
// `end` and `chain` where the last complete transaction ends.
int pair_journal::replay(std::uint64_t from, std::uint64_t& end, std::uint64_t& chain,
                         bool only_old) {
  const std::uint64_t size = log_->size();
  if (size == UINT64_MAX) return err::journal_unusable;
  const std::uint64_t limit = std::min(size, end);
  std::vector<std::uint8_t> log;
  if (limit > journal_header_size) {
    log.resize(static_cast<std::size_t>(limit - journal_header_size));
    const long got = log_->read_at(journal_header_size, log);
    if (got < 0) return err::journal_unusable;
    log.resize(static_cast<std::size_t>(got));
  }
  chain = generation_seed(header_.generation);
  std::uint64_t done = journal_header_size;
  std::uint64_t running = chain;
  std::vector<frame_view> txn;
  std::size_t at = 0;
  std::uint64_t txn_start = journal_header_size;
  while (at + frame_fixed + frame_check <= log.size()) {
    const std::uint8_t* p = log.data() + at;
    if (get_le32(p) != frame_mark || get_le64(p + 16) != header_.generation || p[4] > 1) break;
    frame_view f;
    f.slot = p[4];
    f.pos = get_le32(p + 8);
    f.len = get_le32(p + 12);
    const std::uint64_t pieces = get_le16(p + 6);
    if (f.len == 0 || f.len > max_frame_length || pieces != piece_count(f.pos, f.len)) break;
    const std::size_t body = static_cast<std::size_t>(frame_fixed + 8 * pieces + f.len);
    if (at + body + frame_check > log.size()) break;
    const std::uint64_t check = journal_hash(running, std::span(p, body));
    if (check != get_le64(p + body)) break;
    running = check;
    f.hashes = p + frame_fixed;
    f.bytes = p + frame_fixed + 8 * pieces;
    txn.push_back(f);
    at += body + frame_check;
    if ((p[5] & last_frame) == 0) continue;
    for (const frame_view& v : txn) {
      if (txn_start < from) break;
      file* t = target(v.slot);
      if (t == nullptr) return err::open_refused;
      std::vector<std::uint8_t> disk;
      for (std::uint64_t i = 0; i < piece_count(v.pos, v.len); ++i) {
        std::uint64_t a = 0, b = 0;
        piece_bounds(v.pos, v.len, i, a, b);
        disk.assign(static_cast<std::size_t>(b - a), 0);
        const long got = t->read_at(a, disk);
        if (got < 0) return err::short_read;
        const std::span<const std::uint8_t> fresh(v.bytes + (a - v.pos), b - a);
        const std::span<const std::uint8_t> have(disk.data(), static_cast<std::size_t>(got));
        if (!only_old || piece_hash(have) == get_le64(v.hashes + 8 * i)) {
          if (t->write_at(a, fresh) != static_cast<long>(fresh.size())) return err::short_write;
          ++stats_.pieces_replayed;
        } else if (!std::equal(have.begin(), have.end(), fresh.begin(), fresh.end())) {
          ++stats_.pieces_left;
        }
      }
    }
    txn.clear();
    done = journal_header_size + at;
    txn_start = done;
    chain = running;
  }
  end = done;
  return 0;
}

}  // namespace keyfile
