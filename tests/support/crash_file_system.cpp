/*
 * An in-memory file system for crash tests. Each file keeps live contents, which handles read and
 * write, and durable contents, which survive a power cut. Writes and truncations are queued as
 * pending until the file is synced, and creates and removes are queued until their directory is
 * synced. A kill set up with kill_after_writes or kill_after_syncs ends the process at the chosen
 * call: the epoch is bumped so every open handle fails, locks are cleared and simulated_kill is
 * thrown. power_cut rebuilds the durable state plus a chosen subset of the pending changes, and
 * the snapshots read back either view.
 */
#include "tests/support/crash_file_system.h"

#include <algorithm>
#include <cstring>

#include "tests/support/file_model.h"

namespace keyfile_test {

using keyfile::lock_kind;
using keyfile::lock_result;

// One file's storage, shared by its names and handles. live is what handles see now; durable is
// what a power cut keeps.
struct crash_file_system::inode {
  std::uint64_t identity = 0;
  bytes live;
  bytes durable;
  lock_table locks;
};

namespace {

// Writing past the end grows the buffer with zero bytes first, so a gap reads back as zeros.
void put(crash_file_system::bytes& b, std::uint64_t offset, std::span<const std::uint8_t> in) {
  if (offset + in.size() > b.size()) b.resize(offset + in.size(), 0);
  std::copy(in.begin(), in.end(), b.begin() + static_cast<long>(offset));
}

}  // namespace

class crash_file final : public keyfile::file {
 public:
  // The handle remembers the epoch it was opened in, and every call checks it through alive().
  crash_file(crash_file_system& fs, std::shared_ptr<crash_file_system::inode> node)
      : fs_(fs), node_(std::move(node)), epoch_(fs.epoch_) {}
  // The destructor releases any lock this handle still holds.
  ~crash_file() override { node_->locks.release(this); }

  long read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (!alive()) return -1;
    const auto& data = node_->live;
    // An offset at or past the end reads 0 bytes; a read near the end returns the short count.
    if (offset >= data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), data.size() - offset);
    std::memcpy(out.data(), data.data() + offset, n);
    return static_cast<long>(n);
  }
  long write_at(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (!alive()) return -1;
    // The write is counted before any check or change, so a write that triggers a kill reaches
    // neither live nor the pending list.
    fs_.count_write();
    // Written as in.size() > limit - offset so that offset + size cannot overflow.
    if (offset > fs_.size_limit_ || in.size() > fs_.size_limit_ - offset) return -1;
    put(node_->live, offset, in);
    // A copy of the bytes is queued against the inode so power_cut can replay or drop it.
    fs_.writes_.push_back({node_, offset, crash_file_system::bytes(in.begin(), in.end()), false});
    return static_cast<long>(in.size());
  }
  bool sync() override {
    if (!alive()) return false;
    fs_.count_sync();
    // Makes live durable and forgets this file's pending writes.
    fs_.sync_file(*node_);
    return true;
  }
  bool close() override {
    if (!alive()) return false;
    // After close, every call on this handle fails: size reports UINT64_MAX and identity 0.
    closed_ = true;
    node_->locks.release(this);
    return true;
  }
  std::uint64_t size() override { return alive() ? node_->live.size() : UINT64_MAX; }
  // The timeout is ignored; the lock table answers at once.
  lock_result lock(lock_kind kind, int /*timeout_ms*/) override {
    return alive() ? node_->locks.take(this, kind) : lock_result::failed;
  }
  void unlock() override { node_->locks.release(this); }
  std::uint64_t identity() override { return alive() ? node_->identity : 0; }

 private:
  bool alive() const { return !closed_ && epoch_ == fs_.epoch_; }

  crash_file_system& fs_;
  std::shared_ptr<crash_file_system::inode> node_;
  int epoch_;
  bool closed_ = false;
};

// ------------------------------------------------------------ names

std::unique_ptr<keyfile::file> crash_file_system::hand_out(std::shared_ptr<inode> node) {
  return std::make_unique<crash_file>(*this, std::move(node));
}

std::unique_ptr<keyfile::file> crash_file_system::create_new(const std::string& path) {
  // A new inode with a fresh identity and empty contents. The name goes live at once, but its
  // durability waits in name_changes_.
  auto node = std::make_shared<inode>();
  node->identity = next_identity_++;
  live_names_[path] = node;
  name_changes_.push_back({path, node});
  return hand_out(std::move(node));
}

std::unique_ptr<keyfile::file> crash_file_system::open(const std::string& path) {
  const auto it = find_name(live_names_, path);
  return it == live_names_.end() ? nullptr : hand_out(it->second);
}

// For an existing name the same inode is truncated, and an emptying entry is queued so a power cut
// can keep or drop the truncation.
std::unique_ptr<keyfile::file> crash_file_system::create(const std::string& path) {
  const auto it = live_names_.find(path);
  if (it == live_names_.end()) return create_new(path);
  it->second->live.clear();
  writes_.push_back({it->second, 0, {}, true});
  return hand_out(it->second);
}

std::unique_ptr<keyfile::file> crash_file_system::open_or_create(const std::string& path) {
  const auto it = find_name(live_names_, path);
  return it == live_names_.end() ? create_new(path) : hand_out(it->second);
}

bool crash_file_system::remove(const std::string& path) {
  const auto it = find_name(live_names_, path);
  if (it == live_names_.end()) return false;
  // A change with a null target marks a removal. Open handles keep the inode alive through their
  // shared_ptr.
  name_changes_.push_back({it->first, nullptr});
  live_names_.erase(it);
  return true;
}

bool crash_file_system::exists(const std::string& path) {
  return find_name(live_names_, path) != live_names_.end();
}

std::uint64_t crash_file_system::identity(const std::string& path) {
  const auto it = find_name(live_names_, path);
  return it == live_names_.end() ? 0 : it->second->identity;
}

bool crash_file_system::sync_directory(const std::string& path) {
  // Counts as a sync, so it can be a kill point. Only names in that directory become durable, and
  // only their pending changes are dropped.
  count_sync();
  const std::string dir = directory_of(path);
  std::erase_if(durable_names_,
                [&](const auto& entry) { return directory_of(entry.first) == dir; });
  for (const auto& [name, node] : live_names_) {
    if (directory_of(name) == dir) durable_names_[name] = node;
  }
  std::erase_if(name_changes_, [&](const name_change& c) { return directory_of(c.name) == dir; });
  return true;
}

// Changes after each power_cut, because boots_ is incremented there.
std::string crash_file_system::boot_id() { return "crash-boot-" + std::to_string(boots_); }

// ------------------------------------------------------------ crashes

void crash_file_system::kill_after_writes(int k) { kill_at_write_ = k > 0 ? writes_seen_ + k : 0; }

// The target is an absolute count: k > 0 arms a kill at the k-th sync from now, and anything else
// disarms it.
void crash_file_system::kill_after_syncs(int k) { kill_at_sync_ = k > 0 ? syncs_seen_ + k : 0; }

void crash_file_system::count_write() {
  // On reaching the target, the kill is disarmed first so it fires once, then the process ends and
  // the throw unwinds the caller.
  if (++writes_seen_ != kill_at_write_) return;
  kill_at_write_ = 0;
  end_process();
  throw simulated_kill();
}

void crash_file_system::count_sync() {
  if (++syncs_seen_ != kill_at_sync_) return;
  kill_at_sync_ = 0;
  end_process();
  throw simulated_kill();
}

void crash_file_system::end_process() {
  // The epoch bump kills every open handle. Live contents are left as they are, so without a power
  // cut the killed process's writes stay visible.
  ++epoch_;
  for (const auto* names : {&live_names_, &durable_names_}) {
    for (const auto& entry : *names) entry.second->locks.clear();
  }
  // Also clears locks on inodes reachable only through pending name changes, such as files whose
  // name is not durable yet.
  for (const name_change& c : name_changes_) {
    if (c.target) c.target->locks.clear();
  }
}

void crash_file_system::sync_file(inode& node) {
  node.durable = node.live;
  std::erase_if(writes_, [&](const pending_write& w) { return w.target.get() == &node; });
}

// keep is called with one running index: pending writes get 0..n-1 in order, then name changes
// continue from n. With two writes and one create, for example, index 2 decides the create.
void crash_file_system::power_cut(const selector& keep) {
  end_process();
  kill_at_write_ = kill_at_sync_ = 0;
  int i = 0;
  std::map<const inode*, bytes> after;  // contents of files with pending writes
  for (const pending_write& w : writes_) {
    // Each file is seeded once from its durable bytes; kept writes are then applied in order, so a
    // later overlapping write wins.
    bytes& b = after.try_emplace(w.target.get(), w.target->durable).first->second;
    if (!keep(i++)) continue;
    if (w.empties) {
      b.clear();
    } else {
      put(b, w.offset, w.data);
    }
  }
  name_table names = durable_names_;
  for (const name_change& c : name_changes_) {
    if (!keep(i++)) continue;
    if (c.target) {
      names[c.name] = c.target;
    } else {
      names.erase(c.name);
    }
  }
  // Only inodes that still have a name after the cut are updated, and their live contents are
  // reset to durable.
  for (const auto& [name, node] : names) {
    if (const auto it = after.find(node.get()); it != after.end()) node->durable = it->second;
    node->live = node->durable;
  }
  live_names_ = names;
  durable_names_ = std::move(names);
  writes_.clear();
  name_changes_.clear();
  ++boots_;
}

void crash_file_system::sync_all() {
  // Makes every live file and name durable at once and clears everything pending.
  for (const auto& entry : live_names_) entry.second->durable = entry.second->live;
  durable_names_ = live_names_;
  writes_.clear();
  name_changes_.clear();
}

// ------------------------------------------------------------ observation

crash_file_system::image crash_file_system::snapshot() const {
  // Maps each live name to its live bytes; durable_snapshot does the same from the durable view.
  image out;
  for (const auto& [name, node] : live_names_) out[name] = node->live;
  return out;
}

crash_file_system::image crash_file_system::durable_snapshot() const {
  image out;
  for (const auto& [name, node] : durable_names_) out[name] = node->durable;
  return out;
}

crash_file_system::bytes crash_file_system::contents(const std::string& path) const {
  const auto it = find_name(live_names_, path);
  // A missing name yields empty bytes, the same as an empty file.
  return it == live_names_.end() ? bytes() : it->second->live;
}

}  // namespace keyfile_test
