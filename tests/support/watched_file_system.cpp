/*
 * Wraps each file handed out by an inner file system so that every write_at first passes through
 * the owning watched_file_system's hooks, while all other calls go straight to the inner objects.
 * open, create and open_or_create run on_open, then wrap a non-null result in a watched_file that
 * keeps a reference back to its file system and the path it was opened under. Each write_at calls
 * before_write, which bumps the shared counter, runs on_write and then asks fails. A true from
 * fails makes write_at return -1 without reaching the inner file.
 */
#include "tests/support/watched_file_system.h"

namespace dialvet::testing {

class watched_file final : public keyfile::file {
 public:
  watched_file(watched_file_system& fs, std::unique_ptr<keyfile::file> inner, std::string path)
      : fs_(fs), inner_(std::move(inner)), path_(std::move(path)) {}

  long read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_->read_at(offset, out);
  }
  long write_at(std::uint64_t offset, std::span<const std::uint8_t> in) override {
    // The counter is bumped before the failure check, so a write that is then failed still takes a
    // number.
    if (!fs_.before_write(path_, offset, in)) return -1;
    return inner_->write_at(offset, in);
  }
  bool sync() override { return inner_->sync(); }
  bool close() override { return inner_->close(); }
  std::uint64_t size() override { return inner_->size(); }
  bool truncate(std::uint64_t size) override { return inner_->truncate(size); }
  keyfile::lock_result lock(keyfile::lock_kind kind, int timeout_ms) override {
    return inner_->lock(kind, timeout_ms);
  }
  void unlock() override { inner_->unlock(); }
  std::uint64_t identity() override { return inner_->identity(); }

 private:
  watched_file_system& fs_;
  std::unique_ptr<keyfile::file> inner_;
  std::string path_;
};

std::unique_ptr<keyfile::file> watched_file_system::wrap(std::unique_ptr<keyfile::file> f,
                                                         const std::string& path) {
  // A failed inner open stays a null result instead of being wrapped.
  if (!f) return nullptr;
  return std::make_unique<watched_file>(*this, std::move(f), path);
}

bool watched_file_system::before_write(const std::string& path, std::uint64_t offset,
                                       std::span<const std::uint8_t> bytes) {
  ++writes_;
  // The record's path refers to the file's own string, so a hook that keeps the record past the
  // call must copy the path.
  const write_call call{path, offset, bytes, writes_};
  if (on_write) on_write(call);
  return !(fails && fails(call));
}

std::unique_ptr<keyfile::file> watched_file_system::open(const std::string& path) {
  if (on_open) on_open(path);
  return wrap(inner_.open(path), path);
}

std::unique_ptr<keyfile::file> watched_file_system::create(const std::string& path) {
  if (on_open) on_open(path);
  return wrap(inner_.create(path), path);
}

std::unique_ptr<keyfile::file> watched_file_system::open_or_create(const std::string& path) {
  if (on_open) on_open(path);
  return wrap(inner_.open_or_create(path), path);
}

}  // namespace dialvet::testing
