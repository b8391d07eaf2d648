// UUCP lock files for serial devices, as getty, dial-out and terminal
// programs keep them: <lock dir>/LCK..<device> (the device's path under
// /dev with '/' written as '_', e.g. LCK..ttyS0, LCK..pts_3), holding the
// owner's process id in HDB form: ten characters, right-aligned, and a
// newline.
//
// A lock is made as a temporary file in the lock directory, written and
// then linked to the lock's name, so that another program never reads a
// lock half written and a symbolic link put in the lock's place is never
// written through. A lock whose process is gone is stale and replaced. A
// lock held by a live process is refused, unless that process is one of
// ours' ancestors (the getty that answered the call and started the BBS):
// then the line is ours already and the lock stays theirs.
#pragma once

#include <string>
#include <sys/types.h>

namespace dialvet {

// The lock directory: DIALVET_LOCK_DIR when set and not empty, else
// /var/lock.
std::string lock_directory_from_env();

// The lock file name for a device path ("/dev/ttyS0" -> "LCK..ttyS0"); the
// path's symbolic links are followed first when it exists.
std::string lock_file_name(const std::string& device_path);

// The process id a lock file's text names (HDB: ASCII digits after
// blanks; the old binary form: four bytes); -1 when it names none.
pid_t parse_lock_pid(const std::string& content);

class uucp_lock {
 public:
  uucp_lock() = default;
  ~uucp_lock() { release(); }
  uucp_lock(const uucp_lock&) = delete;
  uucp_lock& operator=(const uucp_lock&) = delete;

  // Takes the lock for device_path in lock_dir. False with `error` set (a
  // sentence naming the lock file and the reason, e.g. "in use by process
  // 812") when the device is another process's or the lock cannot be made.
  bool acquire(const std::string& lock_dir, const std::string& device_path, std::string& error);
  // Removes the lock file if this object made it and it still names this
  // process. No-op otherwise.
  void release();
  // True when the lock file is this process's own (not an ancestor's).
  bool owned() const { return owned_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owned_ = false;
};

// True when `pid` is the parent of this process, its parent, and so on.
bool is_ancestor(pid_t pid);

}  // namespace dialvet
