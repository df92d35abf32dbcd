// Reading a small file named by a path that anyone may have replaced: a named pipe, a device
// (/dev/zero), a directory, a symbolic link loop or a file of gigabytes in its place is refused
// at once, without blocking and without reading more than the caller allows.
//
// Thread safety: plain functions on the file system; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/base/file_descriptor.h"
#include "platform/base/status.h"

namespace quillmor_speech {

// `path` opened for reading when it is a regular file (symbolic links followed), never waiting
// on a named pipe. Fails, naming the path, when it cannot be opened (of code unreadable only
// when nothing is there: "cannot open <path>: No such file or directory"; a symbolic link loop
// is "Too many levels of symbolic links") or is not a regular file ("<path> is not a regular
// file").
StatusOr<FileDescriptor> openRegularFile(const std::string& path);

// The whole content of the regular file at `path`, when it holds at most `maxBytes` bytes.
// Fails as openRegularFile does, or when the file is larger ("… is larger than N bytes") or
// cannot be read. At most `maxBytes` + 1 bytes are ever read, whatever the file claims.
StatusOr<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// True when openRegularFile or readRegularFile failed because nothing is at the path.
bool isAbsentFile(const Status& status);

}  // namespace quillmor_speech
