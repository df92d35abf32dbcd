/*
 * Maps a regular file read-only and privately after checking its size against the caller's limit,
 * and unmaps it in the destructor.
 */
#include "platform/base/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/base/regular_file.h"

namespace quillmor_speech {

std::optional<MappedFile> MappedFile::open(const std::string& path, std::size_t maxBytes) {
  StatusOr<FileDescriptor> fd = openRegularFile(path);
  if (!fd) return std::nullopt;
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > maxBytes) return std::nullopt;
  // mmap refuses a zero length, so an empty file gets a null address, which the destructor skips.
  if (size == 0) return MappedFile(nullptr, 0);
  // The descriptor closes when `fd` leaves scope; the mapping stays valid without it.
  void* address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
  if (address == MAP_FAILED) return std::nullopt;
  return MappedFile(address, size);
}

MappedFile::~MappedFile() {
  if (address_ != nullptr) munmap(address_, size_);
}

}  // namespace quillmor_speech
