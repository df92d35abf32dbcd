#include "platform/model_installer/model_unpack.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/model_installer/archive_handles.h"
#include "platform/model_installer/gzip_check.h"
#include "platform/models/model_paths.h"
#include "platform/models/store_io.h"

namespace quillmor_speech {

namespace {

namespace fs = std::filesystem;

// The entry's path inside the model root, or a failure when it would leave the root. "" for
// the root itself ("." or "./").
StatusOr<std::string> safeEntryPath(const std::string& name) {
  if (name.empty()) return Status::error("an entry has no name");
  if (name.front() == '/') return Status::error("entry \"" + name + "\" is absolute");
  std::string path;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") {
      return Status::error("entry \"" + name + "\" leads outside the model directory");
    }
    if (!part.empty() && part != ".") path += (path.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return path;
}

// Only regular files and directories are unpacked.
Status checkEntryType(archive_entry* entry, const std::string& name) {
  if (archive_entry_hardlink(entry) != nullptr) {
    return Status::error("entry \"" + name + "\" is a hard link");
  }
  mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) return Status::error("entry \"" + name + "\" is a symbolic link");
  if (type != AE_IFREG && type != AE_IFDIR) {
    return Status::error("entry \"" + name + "\" is a device or other special file");
  }
  return Status::ok();
}

// Enables the decompressors that libarchive carries in its own code: gzip, bzip2, xz and zstd.
// Without its library, a filter falls back to running an outside program found on PATH
// (lrzip, lzop, grzip and the like always do, which is why none of those is enabled); such a
// build is refused rather than allowed to start one.
Status supportBuiltInFilters(archive* handle) {
  struct Filter {
    const char* name;
    int (*enable)(archive*);
  };
  static constexpr Filter kFilters[] = {{"gzip", archive_read_support_filter_gzip},
                                        {"bzip2", archive_read_support_filter_bzip2},
                                        {"xz", archive_read_support_filter_xz},
                                        {"zstd", archive_read_support_filter_zstd}};
  for (const Filter& filter : kFilters) {
    if (filter.enable(handle) != ARCHIVE_OK) {
      return Status::error(std::string("libarchive has no built-in ") + filter.name +
                           " decompression");
    }
  }
  return Status::ok();
}

// A download is compressed once at most. Each layer carries its own check (gzip's CRC-32 and
// length, bzip2's and xz's, zstd's checksum), but only the outermost is read to its end here:
// libarchive compares no gzip trailer, and a layer inside another could be damaged unseen.
// libarchive numbers the filters from the innermost (0) to the file itself ("none").
Status checkCompressedOnce(archive* handle) {
  const int count = archive_filter_count(handle);
  if (count <= 2) return Status::ok();
  std::string layers;
  for (int i = 0; i + 1 < count; ++i) {
    const char* name = archive_filter_name(handle, i);
    layers += (layers.empty() ? "" : " inside ") + std::string(name != nullptr ? name : "?");
  }
  return Status::error("it is compressed more than once (" + layers +
                       "), and a model download is compressed once at most");
}

// The file opened through its decompression, as an archive of entries or (raw) as the one file
// it holds.
StatusOr<ArchiveReader> openDownload(const std::string& file, bool asArchive) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return Status::error("libarchive could not start");
  archive* handle = reader.get();
  if (Status filters = supportBuiltInFilters(handle); !filters) return filters;
  if (asArchive) {
    // Only tar and zip, whose content is all in the archive. "all" would also take mtree, whose
    // entries name files of the local disk to read.
    archive_read_support_format_tar(handle);
    archive_read_support_format_gnutar(handle);
    archive_read_support_format_zip(handle);
  } else {
    archive_read_support_format_raw(handle);
  }
  if (archive_read_open_filename(handle, file.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Status::error(archiveErrorText(handle));
  }
  if (Status once = checkCompressedOnce(handle); !once) return once;
  return reader;
}

std::string tooLarge(std::uint64_t limit) {
  return "it unpacks to more than " + std::to_string(limit) + " bytes";
}

// Copies the current entry's data into a new file at `target`. The file is not synced here: only
// a model that is kept is synced, once, before it is renamed into place.
Status writeEntryData(archive* handle, const std::string& target, std::uint64_t limit,
                      std::uint64_t& written, const std::function<bool()>& cancelled) {
  StatusOr<FileDescriptor> out = createFile(target);
  if (!out) return out.status();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    if (cancelled && cancelled()) return Status::error("cancelled");
    la_ssize_t count = archive_read_data(handle, buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) return Status::error(archiveErrorText(handle));
    if (static_cast<std::uint64_t>(count) > limit - written) return Status::error(tooLarge(limit));
    written += static_cast<std::uint64_t>(count);
    Status copied = writeAll(out->get(), buffer.data(), static_cast<std::size_t>(count), target);
    if (!copied) return copied;
  }
  return Status::ok();
}

Status unpackEntry(archive* handle, archive_entry* entry, const ModelDownload& source,
                   const std::string& root, std::uint64_t limit, std::uint64_t& written,
                   const std::function<bool()>& cancelled) {
  const char* rawName = archive_entry_pathname(entry);
  std::string name = source.isArchive ? (rawName ? rawName : "") : source.path;
  StatusOr<std::string> relative = safeEntryPath(name);
  if (!relative) return relative.status();
  if (Status allowed = checkEntryType(entry, name); !allowed) return allowed;
  const bool isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
  fs::path target = relative->empty() ? fs::path(root) : fs::path(joinPath(root, *relative));
  std::error_code error;
  fs::create_directories(isDirectory ? target : target.parent_path(), error);
  if (error) return Status::error("cannot create " + target.string() + ": " + error.message());
  if (isDirectory) return Status::ok();
  if (relative->empty()) return Status::error("a file entry has no name");
  // A size the entry's header declares beyond what is left of the limit is refused before any
  // of its data is read.
  if (archive_entry_size_is_set(entry) &&
      (archive_entry_size(entry) < 0 ||
       static_cast<std::uint64_t>(archive_entry_size(entry)) > limit - written)) {
    return Status::error(tooLarge(limit));
  }
  return writeEntryData(handle, target.string(), limit, written, cancelled);
}

// Decompresses the whole file into nothing, so that the decompressor meets every check of its
// format (bzip2's block and stream CRCs, xz's check and index, zstd's checksum), those of a
// stream after the archive's end too: an archive is read only to its end-of-archive entry, and
// a check after that point would otherwise never be read.
Status checkToTheEnd(const std::string& file, const char* compression, std::uint64_t most,
                     const std::function<bool()>& cancelled) {
  StatusOr<ArchiveReader> reader = openDownload(file, false);
  if (!reader) return reader.status();
  archive* handle = reader->get();
  const std::string damaged = std::string("the ") +
                              (compression != nullptr ? compression : "compressed") +
                              " data is damaged: ";
  archive_entry* entry = nullptr;
  const int result = archive_read_next_header(handle, &entry);
  if (result == ARCHIVE_EOF) return Status::ok();
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
    return Status::error(damaged + archiveErrorText(handle));
  }
  std::vector<char> buffer(1 << 16);
  std::uint64_t decompressed = 0;
  for (;;) {
    if (cancelled && cancelled()) return Status::error("cancelled");
    const la_ssize_t count = archive_read_data(handle, buffer.data(), buffer.size());
    if (count == 0) return Status::ok();
    if (count < 0) return Status::error(damaged + archiveErrorText(handle));
    decompressed += static_cast<std::uint64_t>(count);
    if (decompressed > most) return Status::error(tooLarge(most));
  }
}

Status unpackAll(const ModelDownload& source, const std::string& file, const std::string& root,
                 std::uint64_t limit, std::uint64_t& written, std::uint64_t& entries,
                 const std::function<bool()>& cancelled) {
  StatusOr<ArchiveReader> reader = openDownload(file, source.isArchive);
  if (!reader) return reader.status();
  archive* handle = reader->get();
  for (;;) {
    if (cancelled && cancelled()) return Status::error("cancelled");
    archive_entry* entry = nullptr;
    int result = archive_read_next_header(handle, &entry);
    if (result == ARCHIVE_EOF) break;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      return Status::error(archiveErrorText(handle));
    }
    if (++entries > kMaxModelEntries) {
      return Status::error("it holds more than " + std::to_string(kMaxModelEntries) + " entries");
    }
    Status unpacked = unpackEntry(handle, entry, source, root, limit, written, cancelled);
    if (!unpacked) return unpacked;
  }
  // The decompressed stream holds the entries' headers and padding beside their data: at most
  // a few KiB per entry.
  constexpr std::uint64_t kStreamOverhead = kMaxModelEntries * 3 * 1024 + (1 << 20);
  const std::uint64_t most =
      limit > UINT64_MAX - kStreamOverhead ? UINT64_MAX : limit + kStreamOverhead;
  switch (archive_filter_code(handle, 0)) {
    case ARCHIVE_FILTER_NONE:
      return Status::ok();
    case ARCHIVE_FILTER_GZIP:
      return checkGzipMembers(file, most, cancelled);
    default:
      // A "file" download was just read whole, to the end of its compression.
      if (!source.isArchive) return Status::ok();
      return checkToTheEnd(file, archive_filter_name(handle, 0), most, cancelled);
  }
}

}  // namespace

Status unpackDownload(const ModelDownload& source, const std::string& file, const std::string& root,
                      std::uint64_t limit, std::uint64_t& written, std::uint64_t& entries,
                      const std::string& what, const std::function<bool()>& cancelled) {
  return unpackAll(source, file, root, limit, written, entries, cancelled)
      .withContext("cannot unpack " + what + " from " + source.url);
}

}  // namespace quillmor_speech
