// The per-locale installation lock of the model store: an flock(2) on <store>/<locale>.lock.
//
// A process installing a locale holds the lock for the whole installation; the kernel releases
// it when the process ends, however it ends, so a killed installer never leaves it held. The
// holder removes the file before it lets go, so that no installation, finished, failed or
// cancelled, leaves it behind (only a killed one does, and it means nothing unheld). A process
// that was waiting on the removed file finds, once it has the lock, that the path no longer
// names its file, and starts again on the path's new one: two processes never hold the locale
// at once.
#pragma once

#include <string>
#include <utility>

#include "platform/base/file_descriptor.h"
#include "platform/base/status.h"

namespace quillmor_speech {

// Holds the exclusive lock on a lock file, created when missing, until destroyed; removes the
// file, still holding it, when destroyed. Move-only.
class ModelLock {
 public:
  // Blocks until the lock is free. Fails when the file cannot be opened or locked.
  static StatusOr<ModelLock> acquire(const std::string& path);
  ~ModelLock();
  ModelLock(ModelLock&&) noexcept = default;
  ModelLock& operator=(ModelLock&&) = delete;
  ModelLock(const ModelLock&) = delete;
  ModelLock& operator=(const ModelLock&) = delete;

 private:
  ModelLock(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  FileDescriptor fd_;  // invalid once moved from
  std::string path_;
};

// True when some open file description other than the caller's holds an exclusive lock on the
// file (another process installing; also a ModelLock of this process). A missing file is not
// locked. Creates nothing and never fails: an unreadable file counts as not locked.
bool isModelLockHeld(const std::string& path);

}  // namespace quillmor_speech
