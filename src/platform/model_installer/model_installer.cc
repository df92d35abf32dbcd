/*
 * Fetches the entry's downloads one after another: each goes into its own file under `work`, is
 * unpacked into `root`, and is then deleted before the next starts. The byte and entry counts are
 * shared by all downloads, so the entry's limits apply to the whole model; the first failure
 * returns at once.
 */
#include "platform/model_installer/model_installer.h"

#include <filesystem>
#include <system_error>

#include "platform/model_installer/model_download.h"
#include "platform/model_installer/model_unpack.h"
#include "platform/models/model_paths.h"

namespace quillmor_speech {

Status fetchModelDownloads(const CatalogueEntry& entry, const std::string& work,
                           const std::string& root, const std::string& what,
                           const std::function<bool()>& cancelled) {
  // Kept across iterations: unpackDownload adds each download's bytes and entries to these.
  std::uint64_t unpacked = 0;
  std::uint64_t entries = 0;
  for (std::size_t i = 0; i < entry.downloads.size(); ++i) {
    const ModelDownload& source = entry.downloads[i];
    // Numbered from 1, so the files are "download-1", "download-2", and so on.
    std::string file = joinPath(work, "download-" + std::to_string(i + 1));
    Status fetched = downloadToFile(entry, source, file, what, cancelled);
    if (!fetched) return fetched;
    Status placed = unpackDownload(source, file, root, entry.maxUnpackedBytes, unpacked, entries,
                                   what, cancelled);
    if (!placed) return placed;
    std::error_code ignored;
    // A removal failure is ignored and the file stays in `work`.
    std::filesystem::remove(file, ignored);
  }
  return Status::ok();
}

}  // namespace quillmor_speech
