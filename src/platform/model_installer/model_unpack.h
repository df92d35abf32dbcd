// Unpacking one fetched download into a model's root directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/status.h"
#include "platform/models/model_catalogue.h"

namespace quillmor_speech {

// Most entries that a model's downloads may hold together: a model has tens of files.
inline constexpr std::uint64_t kMaxModelEntries = 4096;

// Unpacks the downloaded `file` into `root` with libarchive: an "archive" download's entries
// (tar or zip, compressed or not) under their own names, a "file" download (compressed or not)
// at its catalogue path. Only gzip, bzip2, xz and zstd compression is read, all decompressed
// inside the process: no outside program is ever started. A download is compressed once at
// most: one compressed inside another ("it is compressed more than once (gzip inside xz), …") is
// refused before anything is unpacked, since only the outer layer's own check could be read
// whole. Refuses absolute names, ".." components, hard and symbolic links, device and other
// special files, passing `limit` bytes in `written`, which counts the bytes unpacked so far over
// all of a model's downloads, and passing kMaxModelEntries entries in `entries`, counted the
// same way. A compressed download is read to its very end against its format's own check: a
// gzip download decompressed again with zlib against its members' CRC-32 and length
// (gzip_check.h), which libarchive does not check ("the gzip data is damaged: incorrect data
// check"); a bzip2, xz or zstd archive decompressed again beyond its last entry, its library
// checking ("the xz data is damaged: <libarchive's text>"), as a "file" download already was
// while it was stored.
//
// Fails with "cannot unpack <what> from <url>: " and libarchive's or the system's text or the
// entry refused. What was unpacked before the failure stays in `root`. Stops, failing with
// "cancelled", at the next entry or block of 64 KiB once `cancelled` (when given) returns true.
Status unpackDownload(const ModelDownload& source, const std::string& file, const std::string& root,
                      std::uint64_t limit, std::uint64_t& written, std::uint64_t& entries,
                      const std::string& what, const std::function<bool()>& cancelled = {});

}  // namespace quillmor_speech
