/*
 * Opens a path without blocking and confirms through fstat that it is a regular file, then
 * restores blocking mode. readRegularFile builds on it, reading 64 KiB chunks and refusing once
 * the total would pass the caller's limit. Only a missing file or a non-directory path component
 * maps to the unreadable code, which isAbsentFile tests for.
 */
#include "platform/base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/posix_error.h"

namespace quillmor_speech {

StatusOr<FileDescriptor> openRegularFile(const std::string& path) {
  // O_NONBLOCK: opening a named pipe for reading would otherwise wait for a writer.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    // errno is saved first, since building the message may change it.
    const int error = errno;
    Status failure = posixError("cannot open " + path, error);
    if (error == ENOENT || error == ENOTDIR) {
      return Status::unreadable(failure.description());
    }
    return failure;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return posixError("cannot examine " + path, errno);
  if (!S_ISREG(st.st_mode)) return Status::error(path + " is not a regular file");
  // Reads of a regular file never wait; the flag is cleared so that nothing later is surprised.
  const int flags = fcntl(fd.get(), F_GETFL);
  // A failure to clear the flag is ignored; the descriptor is still open for reading.
  if (flags >= 0) (void)fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

StatusOr<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
  StatusOr<FileDescriptor> fd = openRegularFile(path);
  if (!fd) return fd.status();
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return posixError("cannot read " + path, errno);
    if (n == 0) return text;
    // Written as a subtraction so it cannot overflow: text.size() never passes maxBytes, so this
    // is the room left. For example, with maxBytes 100 and 90 bytes held, a read of 11 is refused.
    if (static_cast<std::size_t>(n) > maxBytes - text.size()) {
      return Status::error(path + " is larger than " + std::to_string(maxBytes) + " bytes");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

bool isAbsentFile(const Status& status) { return status.code() == StatusCode::unreadable; }

}  // namespace quillmor_speech
