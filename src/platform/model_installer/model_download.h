// Fetching one download of a catalogue entry into a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/status.h"
#include "platform/models/model_catalogue.h"

namespace quillmor_speech {

// Most bytes accepted for a download whose size the catalogue does not give.
inline constexpr std::uint64_t kMaxUnknownDownloadBytes = std::uint64_t{4} << 30;

// The most bytes a model's download is taken to be when the catalogue gives no size, for its
// deadline: more than any speech model this program knows.
inline constexpr std::uint64_t kPlausibleModelBytes = std::uint64_t{256} << 20;

// The bytes a download is given time for: its size, or without one the entry's
// maxUnpackedBytes (a download is no larger than what it unpacks to, give or take its
// headers), and no more than kPlausibleModelBytes.
std::uint64_t deadlineBytes(const CatalogueEntry& entry, const ModelDownload& source);

// The whole time a download may take, in seconds: the entry's low-speed period, then
// deadlineBytes at 50 KiB/s on average, rounded up.
long deadlineSeconds(const CatalogueEntry& entry, const ModelDownload& source);

// Fetches `source` into the file `path` (created or truncated) with libcurl: redirects followed
// (HTTPS stays HTTPS), TLS verified, the entry's connect and low-speed limits applied, and at
// most the download's size (or 4 GiB when the catalogue gives none) accepted, within the overall
// deadline of deadlineSeconds. A file: URL (localPathOfFileUrl, model_catalogue.h) is copied
// from this machine instead, never through libcurl: only a regular file (symbolic links
// followed; a named pipe, a device or a folder is refused at once, never waited on), and one
// whose length differs from the catalogue's size is refused before it is read. Then checks the
// size and SHA-256 when the catalogue gives them.
//
// Fails with "cannot download <what> from <url>: " and libcurl's, OpenSSL's or the system's
// text, or the mismatch found. The file may be left partly written. Stops, failing with
// "cancelled", within about a second after `cancelled` (when given) returns true.
Status downloadToFile(const CatalogueEntry& entry, const ModelDownload& source,
                      const std::string& path, const std::string& what,
                      const std::function<bool()>& cancelled = {});

}  // namespace quillmor_speech
