// The integrity check of a gzip-compressed download.
//
// libarchive decompresses gzip without comparing a member's trailer (the CRC-32 and length of
// its data) with what it decompressed, and a tar inside stops being read at its end-of-archive
// blocks, before the last trailer. So a download that is gzip (once: a layer inside another is
// refused, model_unpack.h) is checked here, with zlib, whole: every member to its trailer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/status.h"

namespace quillmor_speech {

// Decompresses the gzip file into nothing, checking each member's CRC-32 and length; members
// follow one another, and bytes after the last that do not begin another member are left alone,
// as libarchive leaves them. Fails with "the gzip data is damaged: incorrect data check" (or
// zlib's other reason), "the gzip data is cut short", or, once more than `mostBytes` have been
// decompressed, "it unpacks to more than <mostBytes> bytes". Stops, failing with "cancelled",
// within 64 KiB of input once `cancelled` (when given) returns true.
Status checkGzipMembers(const std::string& file, std::uint64_t mostBytes,
                        const std::function<bool()>& cancelled = {});

}  // namespace quillmor_speech
