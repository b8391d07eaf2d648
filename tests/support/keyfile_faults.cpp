/*
 * Implements the two keyfile test doubles. memory_file_system maps names to shared nodes holding
 * bytes, identity and lock table; every memory_file open on a name shares its node, so writes show
 * through all of them, and the node outlives removal of its name while a file holds it.
 * faulty_file_system and every faulty_file it hands out share one state, whose hit() counts each
 * call per operation and decides from the armed call number whether it fails.
 */
#include "tests/support/keyfile_faults.h"

#include <algorithm>
#include <cstring>

#include "tests/support/file_model.h"

namespace keyfile_test {

using keyfile::lock_kind;
using keyfile::lock_result;

// ------------------------------------------------------------ memory files

struct memory_file_system::node {
  bytes data;
  // Set once from next_identity_ and never reused, so a removed and re-created name gets a new
  // identity.
  std::uint64_t identity = 0;
  lock_table locks;
};

class memory_file final : public keyfile::file {
 public:
  memory_file(memory_file_system& fs, std::shared_ptr<memory_file_system::node> n)
      : fs_(fs), node_(std::move(n)) {}
  // Destruction releases this holder's lock even without close, so a dropped file never keeps
  // others locked out.
  ~memory_file() override { node_->locks.release(this); }

  long read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (closed_) return -1;
    const bytes& data = node_->data;
    // A read at or past the end moves 0 bytes.
    if (offset >= data.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), data.size() - offset);
    std::memcpy(out.data(), data.data() + offset, n);
    return static_cast<long>(n);
  }
  long write_at(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    // Two comparisons keep offset plus size from overflowing: with the default 64 MiB limit, 20
    // bytes at offset limit minus 10 fail, since only 10 bytes of room remain.
    if (closed_ || offset > fs_.size_limit_ || in.size() > fs_.size_limit_ - offset) return -1;
    bytes& data = node_->data;
    // Writing past the end grows the file with zeros; 3 bytes at offset 10 of a 4-byte file leave
    // bytes 4 to 9 zero and size 13.
    if (offset + in.size() > data.size()) data.resize(offset + in.size(), 0);
    std::copy(in.begin(), in.end(), data.begin() + static_cast<long>(offset));
    return static_cast<long>(in.size());
  }
  bool sync() override {
    if (closed_) return false;
    // Only counted for sync_count; memory has nothing to make durable.
    ++fs_.syncs_;
    return true;
  }
  bool close() override {
    if (closed_) return false;
    closed_ = true;
    node_->locks.release(this);
    return true;
  }
  // A closed file reports UINT64_MAX as its size.
  std::uint64_t size() override { return closed_ ? UINT64_MAX : node_->data.size(); }
  bool truncate(std::uint64_t size) override {
    if (closed_) return false;
    // Only shrinks: a size at or above the current length leaves the bytes as they are.
    if (node_->data.size() > size) node_->data.resize(size);
    return true;
  }
  lock_result lock(lock_kind kind, int /*timeout_ms*/) override {
    // The timeout is not used: the lock table answers a conflict with timed_out at once.
    return closed_ ? lock_result::failed : node_->locks.take(this, kind);
  }
  void unlock() override { node_->locks.release(this); }
  // Identity 0 for a closed file matches no live node, since identities start at 1.
  std::uint64_t identity() override { return closed_ ? 0 : node_->identity; }

 private:
  using bytes = memory_file_system::bytes;
  memory_file_system& fs_;
  std::shared_ptr<memory_file_system::node> node_;
  bool closed_ = false;
};

std::shared_ptr<memory_file_system::node> memory_file_system::make_node() {
  auto n = std::make_shared<node>();
  n->identity = next_identity_++;
  return n;
}

std::unique_ptr<keyfile::file> memory_file_system::open(const std::string& path) {
  const auto it = find_name(files_, path);
  if (it == files_.end()) return nullptr;
  return std::make_unique<memory_file>(*this, it->second);
}

std::unique_ptr<keyfile::file> memory_file_system::create(const std::string& path) {
  // The exact path is the key here, unlike open: a name matching an existing one only
  // case-insensitively gets a separate entry.
  auto& slot = files_[path];
  if (slot) {
    // Files already open on this node see it empty too, and its identity stays.
    slot->data.clear();  // like O_TRUNC: the same file, emptied
  } else {
    slot = make_node();
  }
  return std::make_unique<memory_file>(*this, slot);
}

std::unique_ptr<keyfile::file> memory_file_system::open_or_create(const std::string& path) {
  // Trying open first reuses a file whose name matches case-insensitively rather than adding a new
  // entry.
  if (auto f = open(path)) return f;
  return create(path);
}

bool memory_file_system::remove(const std::string& path) {
  const auto it = find_name(files_, path);
  if (it == files_.end()) return false;
  // Only the name goes; files still open keep the node alive through their shared_ptr.
  files_.erase(it);
  return true;
}

bool memory_file_system::exists(const std::string& path) {
  return find_name(files_, path) != files_.end();
}

std::uint64_t memory_file_system::identity(const std::string& path) {
  const auto it = find_name(files_, path);
  return it == files_.end() ? 0 : it->second->identity;
}

bool memory_file_system::sync_directory(const std::string& /*path*/) {
  ++directory_syncs_;
  return true;
}

memory_file_system::bytes& memory_file_system::contents(const std::string& path) {
  // A path that matches nothing gets a new empty node under the exact path, with a fresh identity.
  if (const auto it = find_name(files_, path); it != files_.end()) return it->second->data;
  auto& slot = files_[path];
  slot = make_node();
  return slot->data;
}

// ------------------------------------------------------------ faulty files

bool faulty_file_system::state::hit(fault_op op) {
  const auto i = static_cast<std::size_t>(op);
  const int n = ++calls[i];
  // fail_on holds an absolute call number: after fail_at(write, 2) with 5 writes counted it is 7,
  // so the 7th write fails, and with sticky every write from the 7th on.
  const bool fail = fail_on[i] != 0 && (n == fail_on[i] || (sticky[i] && n > fail_on[i]));
  if (fail) ++injected;
  return fail;
}

namespace {

class faulty_file final : public keyfile::file {
 public:
  faulty_file(std::unique_ptr<keyfile::file> inner, std::shared_ptr<faulty_file_system::state> s)
      : inner_(std::move(inner)), state_(std::move(s)) {}
  long read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (state_->hit(fault_op::read)) {
      // A short transfer moves half the bytes rounded down, 7 becoming 3; a request of 0 or 1
      // bytes still fails with -1.
      if (!state_->short_transfers || out.size() < 2) return -1;
      return inner_->read_at(offset, out.first(out.size() / 2));
    }
    return inner_->read_at(offset, out);
  }
  long write_at(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    if (state_->hit(fault_op::write)) {
      if (!state_->short_transfers || in.size() < 2) return -1;
      return inner_->write_at(offset, in.first(in.size() / 2));
    }
    return inner_->write_at(offset, in);
  }
  bool sync() override {
    if (state_->hit(fault_op::sync)) return false;
    return inner_->sync();
  }
  bool close() override {
    // The inner close runs before the fault is counted, so an injected close failure still leaves
    // the inner file closed.
    const bool ok = inner_->close();
    return state_->hit(fault_op::close) ? false : ok;
  }
  // size, truncate, unlock and identity are neither counted nor failed.
  std::uint64_t size() override { return inner_->size(); }
  bool truncate(std::uint64_t size) override { return inner_->truncate(size); }
  lock_result lock(lock_kind kind, int timeout_ms) override {
    if (state_->hit(fault_op::lock)) return lock_result::failed;
    return inner_->lock(kind, timeout_ms);
  }
  void unlock() override { inner_->unlock(); }
  std::uint64_t identity() override { return inner_->identity(); }

 private:
  std::unique_ptr<keyfile::file> inner_;
  std::shared_ptr<faulty_file_system::state> state_;
};

}  // namespace

faulty_file_system::faulty_file_system(keyfile::file_system& inner)
    : inner_(inner), state_(std::make_shared<state>()) {}

void faulty_file_system::fail_at(fault_op op, int k, bool sticky) {
  const auto i = static_cast<std::size_t>(op);
  // Armed relative to the calls counted so far.
  state_->fail_on[i] = state_->calls[i] + k;
  state_->sticky[i] = sticky;
}

void faulty_file_system::set_short_transfers(bool on) { state_->short_transfers = on; }

void faulty_file_system::clear_faults() {
  // Call counts and the injected total are kept.
  state_->fail_on.fill(0);
  state_->sticky.fill(false);
}

int faulty_file_system::calls(fault_op op) const {
  return state_->calls[static_cast<std::size_t>(op)];
}

// Armed call numbers stay as they are, so after a reset they are reached counting from zero again.
void faulty_file_system::reset_counts() { state_->calls.fill(0); }

int faulty_file_system::faults_injected() const { return state_->injected; }

std::unique_ptr<keyfile::file> faulty_file_system::wrap(std::unique_ptr<keyfile::file> f) {
  // A null file from the inner system stays null, and no faulty_file is made.
  if (!f) return nullptr;
  return std::make_unique<faulty_file>(std::move(f), state_);
}

std::unique_ptr<keyfile::file> faulty_file_system::open(const std::string& path) {
  // The call is counted before the inner system is asked, and a fault skips it entirely.
  if (state_->hit(fault_op::open)) return nullptr;
  return wrap(inner_.open(path));
}

std::unique_ptr<keyfile::file> faulty_file_system::create(const std::string& path) {
  if (state_->hit(fault_op::create)) return nullptr;
  return wrap(inner_.create(path));
}

std::unique_ptr<keyfile::file> faulty_file_system::open_or_create(const std::string& path) {
  // Which operation is counted is chosen by the inner exists() before the call, and that exists()
  // itself is not counted.
  if (state_->hit(inner_.exists(path) ? fault_op::open : fault_op::create)) return nullptr;
  return wrap(inner_.open_or_create(path));
}

bool faulty_file_system::remove(const std::string& path) {
  if (state_->hit(fault_op::remove)) return false;
  return inner_.remove(path);
}

bool faulty_file_system::sync_directory(const std::string& path) {
  if (state_->hit(fault_op::sync_directory)) return false;
  return inner_.sync_directory(path);
}

}  // namespace keyfile_test
