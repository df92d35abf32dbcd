// An owned POSIX file descriptor, closed when the owner goes. Move-only.
#pragma once

#include <unistd.h>

#include <utility>

namespace quillmor_speech {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes ownership of `fd`; any negative value means there is nothing to close.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // The moved-from owner is left at -1, so only one owner closes the descriptor.
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      // A self-move is skipped above so the descriptor is not closed under its own owner.
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace quillmor_speech
