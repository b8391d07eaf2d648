#include "tests/support/keyfile_faults.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace keyfile_test {

// ------------------------------------------------------------ memory files

class memory_file final : public keyfile::file {
 public:
  memory_file(memory_file_system& fs, std::shared_ptr<memory_file_system::bytes> data)
      : fs_(fs), data_(std::move(data)) {}
  bool seek(std::uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  long read(std::span<std::uint8_t> out) override {
    if (pos_ >= data_->size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), data_->size() - pos_);
    std::memcpy(out.data(), data_->data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }
  long write(std::span<const std::uint8_t> in) override {
    if (pos_ + in.size() > fs_.size_limit_) return -1;
    if (pos_ + in.size() > data_->size()) data_->resize(pos_ + in.size(), 0);
    std::memcpy(data_->data() + pos_, in.data(), in.size());
    pos_ += in.size();
    return static_cast<long>(in.size());
  }
  bool sync() override {
    ++fs_.syncs_;
    return true;
  }
  bool close() override { return true; }
  std::uint64_t size() override { return data_->size(); }

 private:
  memory_file_system& fs_;
  std::shared_ptr<memory_file_system::bytes> data_;
  std::uint64_t pos_ = 0;
};

namespace {
bool same_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
std::string dir_of(const std::string& p) {
  const auto s = p.rfind('/');
  return s == std::string::npos ? std::string() : p.substr(0, s + 1);
}
}  // namespace

const std::string* memory_file_system::lookup(const std::string& path) const {
  if (auto it = files_.find(path); it != files_.end()) return &it->first;
  const std::string* found = nullptr;
  int matches = 0;
  for (const auto& [name, data] : files_) {
    if (dir_of(name) == dir_of(path) && same_ignoring_case(name, path)) {
      found = &name;
      ++matches;
    }
  }
  return matches == 1 ? found : nullptr;
}

std::unique_ptr<keyfile::file> memory_file_system::open(const std::string& path) {
  const std::string* name = lookup(path);
  if (name == nullptr) return nullptr;
  return std::make_unique<memory_file>(*this, files_.at(*name));
}

std::unique_ptr<keyfile::file> memory_file_system::create(const std::string& path) {
  auto data = std::make_shared<bytes>();
  files_[path] = data;
  return std::make_unique<memory_file>(*this, data);
}

bool memory_file_system::remove(const std::string& path) {
  const std::string* name = lookup(path);
  if (name == nullptr) return false;
  files_.erase(std::string(*name));
  return true;
}

memory_file_system::bytes& memory_file_system::contents(const std::string& path) {
  if (const std::string* name = lookup(path)) return *files_.at(*name);
  auto& slot = files_[path];
  slot = std::make_shared<bytes>();
  return *slot;
}

bool memory_file_system::exists(const std::string& path) const { return lookup(path) != nullptr; }

// ------------------------------------------------------------ faulty files

bool faulty_file_system::state::hit(fault_op op) {
  const auto i = static_cast<std::size_t>(op);
  const int n = ++calls[i];
  const bool fail = fail_on[i] != 0 && (n == fail_on[i] || (sticky[i] && n > fail_on[i]));
  if (fail) ++injected;
  return fail;
}

namespace {

class faulty_file final : public keyfile::file {
 public:
  faulty_file(std::unique_ptr<keyfile::file> inner, std::shared_ptr<faulty_file_system::state> s)
      : inner_(std::move(inner)), state_(std::move(s)) {}
  bool seek(std::uint64_t offset) override {
    if (state_->hit(fault_op::seek)) return false;
    return inner_->seek(offset);
  }
  long read(std::span<std::uint8_t> out) override {
    if (state_->hit(fault_op::read)) {
      if (!state_->short_transfers || out.size() < 2) return -1;
      return inner_->read(out.first(out.size() / 2));
    }
    return inner_->read(out);
  }
  long write(std::span<const std::uint8_t> in) override {
    if (state_->hit(fault_op::write)) {
      if (!state_->short_transfers || in.size() < 2) return -1;
      return inner_->write(in.first(in.size() / 2));
    }
    return inner_->write(in);
  }
  bool sync() override {
    if (state_->hit(fault_op::sync)) return false;
    return inner_->sync();
  }
  bool close() override {
    const bool ok = inner_->close();
    return state_->hit(fault_op::close) ? false : ok;
  }
  std::uint64_t size() override { return inner_->size(); }

 private:
  std::unique_ptr<keyfile::file> inner_;
  std::shared_ptr<faulty_file_system::state> state_;
};

}  // namespace

faulty_file_system::faulty_file_system(keyfile::file_system& inner)
    : inner_(inner), state_(std::make_shared<state>()) {}

void faulty_file_system::fail_at(fault_op op, int k, bool sticky) {
  const auto i = static_cast<std::size_t>(op);
  state_->fail_on[i] = state_->calls[i] + k;
  state_->sticky[i] = sticky;
}

void faulty_file_system::set_short_transfers(bool on) { state_->short_transfers = on; }

void faulty_file_system::clear_faults() {
  state_->fail_on.fill(0);
  state_->sticky.fill(false);
}

int faulty_file_system::calls(fault_op op) const {
  return state_->calls[static_cast<std::size_t>(op)];
}

void faulty_file_system::reset_counts() { state_->calls.fill(0); }

int faulty_file_system::faults_injected() const { return state_->injected; }

std::unique_ptr<keyfile::file> faulty_file_system::open(const std::string& path) {
  if (state_->hit(fault_op::open)) return nullptr;
  auto f = inner_.open(path);
  if (!f) return nullptr;
  return std::make_unique<faulty_file>(std::move(f), state_);
}

std::unique_ptr<keyfile::file> faulty_file_system::create(const std::string& path) {
  if (state_->hit(fault_op::create)) return nullptr;
  auto f = inner_.create(path);
  if (!f) return nullptr;
  return std::make_unique<faulty_file>(std::move(f), state_);
}

bool faulty_file_system::remove(const std::string& path) {
  if (state_->hit(fault_op::remove)) return false;
  return inner_.remove(path);
}

}  // namespace keyfile_test
