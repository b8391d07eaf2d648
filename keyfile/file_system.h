// file_system: the only way the keyed-file manager reaches files.
//
// A small interface so that tests can put a fault-injecting wrapper, an
// in-memory fake or a crash simulator under the manager. The POSIX
// implementation is posix_file_system.h. The manager owns the `file` objects
// it gets from `open`/`create` (std::unique_ptr) and closes them explicitly
// with close(); a file destroyed without close() is closed quietly (and any
// lock it holds is released).
//
// I/O is positional (pread/pwrite): a `file` has no position of its own.
//
// Durability model (what a crash may lose): bytes written are durable once
// sync() of that file returned true; a created, removed or renamed name is
// durable once sync_directory() of its directory returned true. Tests
// simulate a power cut by dropping whatever was not made durable.
//
// Names: opening an existing file by name first tries the exact name; when no
// file has it, a unique case-insensitive match in the same directory is used
// (several matches, or none: the open fails). `create` uses the name exactly
// as given. `remove` and `exists` follow the same lookup as `open`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace keyfile {

enum class lock_kind : std::uint8_t { shared, exclusive };
enum class lock_result : std::uint8_t { taken, timed_out, failed };

class file {
 public:
  virtual ~file() = default;
  // Reads up to out.size() bytes at `offset`; returns the count read (fewer
  // at the end of the file), or -1 on failure.
  [[nodiscard]] virtual long read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Writes all of `in` at `offset` (the file grows as needed); returns the
  // count written, or -1.
  [[nodiscard]] virtual long write_at(std::uint64_t offset, std::span<const std::uint8_t> in) = 0;
  // Flushes the file's data to stable storage (fdatasync). False on failure.
  [[nodiscard]] virtual bool sync() = 0;
  // Closes the file. False when the system reports a failure; the file is
  // closed either way and must not be used again.
  [[nodiscard]] virtual bool close() = 0;
  // The file's present size in bytes; UINT64_MAX when it cannot be told.
  [[nodiscard]] virtual std::uint64_t size() = 0;
  // Cuts the file to `size` bytes (a file no longer than that is left as
  // it is). False on failure, and by default (files that cannot).
  [[nodiscard]] virtual bool truncate(std::uint64_t size) {
    (void)size;
    return false;
  }
  // An advisory lock between processes on this open file (POSIX
  // open-file-description lock): shared or exclusive, waiting at most
  // `timeout_ms` milliseconds for other holders to let go. Taking the other
  // kind while holding one converts it. Locks of one process's different
  // `file` objects exclude each other as well.
  [[nodiscard]] virtual lock_result lock(lock_kind kind, int timeout_ms) = 0;
  virtual void unlock() = 0;
  // Identity of the file this handle refers to (device and inode), to tell
  // whether a name still names it; 0 when unknown.
  [[nodiscard]] virtual std::uint64_t identity() = 0;
};

class file_system {
 public:
  virtual ~file_system() = default;
  // Opens an existing file for reading and writing, binary. nullptr on failure.
  [[nodiscard]] virtual std::unique_ptr<file> open(const std::string& path) = 0;
  // Opens an existing file for reading only (a pair on read-only media or
  // in a directory this user may not write); writes to it fail. By default
  // the same as open().
  [[nodiscard]] virtual std::unique_ptr<file> open_read_only(const std::string& path) {
    return open(path);
  }
  // Creates (or truncates) a file for reading and writing. nullptr on failure.
  [[nodiscard]] virtual std::unique_ptr<file> create(const std::string& path) = 0;
  // Opens a file for reading and writing, creating it empty (by exactly this
  // name) when no file matches. nullptr on failure.
  [[nodiscard]] virtual std::unique_ptr<file> open_or_create(const std::string& path) = 0;
  // Deletes a file from the disk. False on failure.
  [[nodiscard]] virtual bool remove(const std::string& path) = 0;
  // Gives the file `from` (exact name) the name `to`, replacing a file of
  // that name in one step; durable once sync_directory() returned true.
  // False on failure, and by default (file systems that cannot).
  [[nodiscard]] virtual bool rename(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return false;
  }
  // Whether a file of that name exists (same lookup as open).
  [[nodiscard]] virtual bool exists(const std::string& path) = 0;
  // Identity (see file::identity) of the file the name leads to; 0 when none.
  [[nodiscard]] virtual std::uint64_t identity(const std::string& path) = 0;
  // Makes the creations, removals and renames of names in the directory
  // holding `path` durable (fsync of the directory). False on failure.
  [[nodiscard]] virtual bool sync_directory(const std::string& path) = 0;
  // Identifies the present boot of the machine: different after every
  // restart, so that a power cut can be told from a process that died.
  [[nodiscard]] virtual std::string boot_id() = 0;
};

}  // namespace keyfile
