/*
 * Wraps the POSIX calls that write into the model store, turning each failure into a Status that
 * names the path and errno. A model is written file by file with createFile, writeAll and syncFile
 * inside a WorkDirectory; syncTree then makes that whole tree durable before it is renamed, and
 * syncDirectory makes the rename itself durable. replaceFileWhole does the same temporary-write,
 * sync and rename for a single file.
 */
#include "platform/models/store_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/posix_error.h"

namespace quillmor_speech {

StatusOr<WorkDirectory> WorkDirectory::create(std::string pattern) {
  // mkdtemp fills in the X's in the string's own buffer, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    return posixError("cannot create the work directory " + pattern, errno);
  }
  return WorkDirectory(std::move(pattern));
}

WorkDirectory::WorkDirectory(WorkDirectory&& other) noexcept
    : path_(std::exchange(other.path_, std::string())) {}

WorkDirectory::~WorkDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload does not throw, so a failed removal cannot escape the destructor.
  std::filesystem::remove_all(path_, ignored);
}

StatusOr<FileDescriptor> createFile(const std::string& path) {
  FileDescriptor fd(
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return posixError("cannot create " + path, errno);
  return fd;
}

Status writeAll(int fd, const char* bytes, std::size_t count, const std::string& path) {
  // write may take fewer bytes than asked, so the loop advances by what it took. An EINTR is
  // retried.
  while (count > 0) {
    ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return posixError("cannot write " + path, errno);
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return Status::ok();
}

Status syncFile(const FileDescriptor& fd, const std::string& path) {
  if (fsync(fd.get()) != 0) return posixError("cannot write " + path, errno);
  return Status::ok();
}

Status syncTree(const std::string& root) {
  std::error_code error;
  std::vector<std::string> paths{root};
  // Stops at the first listing error. With symlink_status, links are neither followed nor synced;
  // the root is listed first.
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::file_status status = it->symlink_status(error);
    if (!error &&
        (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status))) {
      paths.push_back(it->path().string());
    }
  }
  if (error) return Status::error("cannot list " + root + ": " + error.message());
  for (const std::string& path : paths) {
    // O_NOFOLLOW refuses a link put where a listed file was.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return posixError("cannot open " + path, errno);
    if (Status synced = syncFile(fd, path); !synced) return synced;
  }
  return Status::ok();
}

void syncDirectory(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) fsync(fd.get());
}

Status replaceFileWhole(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".XXXXXX";
  // The temporary file sits in the same directory, so the rename stays on one file system. mkstemp
  // makes it with mode 0600, which fchmod widens.
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (!fd.valid()) return posixError("cannot create " + temporary, errno);
  Status written = writeAll(fd.get(), bytes.data(), bytes.size(), temporary);
  // Each step runs only if all before it succeeded, so `written` keeps the first failure.
  if (written && ::fchmod(fd.get(), 0644) != 0) written = posixError("cannot set its mode", errno);
  if (written) written = syncFile(fd, temporary);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = posixError("cannot rename it into place", errno);
  }
  // After a successful rename the temporary name is gone, so only a failed attempt removes it.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace quillmor_speech
