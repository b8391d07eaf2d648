// forwarding_file_system: a file_system that passes every call to another,
// for test wrappers that change one or two calls (count the reads of a file,
// end the "process" at the k-th write) and keep the rest as they are.
// Derive from it and from forwarding_file; override what changes.
//
// Requires: the inner file system outlives the wrapper and its files.
#pragma once

#include <memory>
#include <string>

#include "keyfile/file_system.h"

namespace keyfile_test {

class forwarding_file : public keyfile::file {
 public:
  explicit forwarding_file(std::unique_ptr<keyfile::file> inner) : inner_(std::move(inner)) {}
  long read_at(std::uint64_t o, std::span<std::uint8_t> b) override { return inner_->read_at(o, b); }
  long write_at(std::uint64_t o, std::span<const std::uint8_t> b) override {
    return inner_->write_at(o, b);
  }
  bool sync() override { return inner_->sync(); }
  bool close() override { return inner_->close(); }
  std::uint64_t size() override { return inner_->size(); }
  bool truncate(std::uint64_t size) override { return inner_->truncate(size); }
  keyfile::lock_result lock(keyfile::lock_kind k, int t) override { return inner_->lock(k, t); }
  void unlock() override { inner_->unlock(); }
  std::uint64_t identity() override { return inner_->identity(); }

 private:
  std::unique_ptr<keyfile::file> inner_;
};

class forwarding_file_system : public keyfile::file_system {
 public:
  explicit forwarding_file_system(keyfile::file_system& inner) : inner_(inner) {}
  std::unique_ptr<keyfile::file> open(const std::string& p) override {
    return wrap(p, inner_.open(p));
  }
  std::unique_ptr<keyfile::file> open_read_only(const std::string& p) override {
    return wrap(p, inner_.open_read_only(p));
  }
  std::unique_ptr<keyfile::file> create(const std::string& p) override {
    return wrap(p, inner_.create(p));
  }
  std::unique_ptr<keyfile::file> open_or_create(const std::string& p) override {
    return wrap(p, inner_.open_or_create(p));
  }
  bool remove(const std::string& p) override { return inner_.remove(p); }
  bool rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  bool exists(const std::string& p) override { return inner_.exists(p); }
  std::uint64_t identity(const std::string& p) override { return inner_.identity(p); }
  bool sync_directory(const std::string& p) override { return inner_.sync_directory(p); }
  std::string boot_id() override { return inner_.boot_id(); }

 protected:
  // Wraps a file the inner system handed out (nullptr stays nullptr); by
  // default the file is handed on as it is.
  virtual std::unique_ptr<keyfile::file> wrap(const std::string& path,
                                              std::unique_ptr<keyfile::file> f) {
    (void)path;
    return f;
  }

 private:
  keyfile::file_system& inner_;
};

}  // namespace keyfile_test
