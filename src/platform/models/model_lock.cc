#include "platform/models/model_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/posix_error.h"

namespace quillmor_speech {

StatusOr<ModelLock> ModelLock::acquire(const std::string& path) {
  for (;;) {
    FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return posixError("cannot open the model lock " + path, errno);
    while (flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return posixError("cannot lock " + path, errno);
    }
    // The holder before us removes the file before it lets go: the lock is ours only when the
    // path still names the file we locked.
    struct stat held;
    struct stat named;
    if (fstat(fd.get(), &held) != 0) return posixError("cannot examine " + path, errno);
    if (!S_ISREG(held.st_mode)) return Status::error("the model lock " + path + " is not a file");
    if (lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) continue;
      return posixError("cannot examine " + path, errno);
    }
    if (held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return ModelLock(std::move(fd), path);
    }
  }
}

ModelLock::~ModelLock() {
  if (fd_.valid()) ::unlink(path_.c_str());
}

bool isModelLockHeld(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  // A shared lock is refused exactly when someone holds the exclusive one, so two concurrent
  // queries never see each other. Closing the descriptor releases it again.
  int result;
  do {
    result = flock(fd.get(), LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result != 0 && errno == EWOULDBLOCK;
}

}  // namespace quillmor_speech
