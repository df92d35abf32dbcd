#include "platform/models/model_check_stamp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/base/posix_error.h"
#include "platform/base/regular_file.h"
#include "platform/base/thread_annotations.h"
#include "platform/models/model_completeness.h"
#include "platform/models/model_paths.h"
#include "platform/models/store_io.h"

namespace quillmor_speech {

namespace {

namespace fs = std::filesystem;

constexpr const char* kStampFile = ".quillmor-model-check";
constexpr const char* kStampWord = "quillmor-model-check ";
// Keys of this kind begin so; a stamp of an earlier kind (sizes and times only, or the files'
// bytes without the folders and search settings) counts as none, so its model is checked and
// stamped again rather than taken for damaged.
constexpr const char* kKeyKind = "tree-";

std::uint64_t fnv1a(const std::string& bytes, std::uint64_t hash = 14695981039346656037ull) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::uint64_t rotateLeft(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// A 64-bit digest of a file's bytes, four words at a time in four lanes (the rounds of
// xxHash64): fast enough to run over a whole model at every session's start, and changed by any
// damage a disk or a tool does. Not a defence against someone who can write the store: they
// could write the stamp as well.
class ContentDigest {
 public:
  void add(const unsigned char* bytes, std::size_t count) {
    total_ += count;
    while (count > 0 && pendingCount_ > 0) {
      pending_[pendingCount_++] = *bytes++;
      --count;
      if (pendingCount_ == sizeof pending_) {
        round(pending_);
        pendingCount_ = 0;
      }
    }
    for (; count >= sizeof pending_; bytes += sizeof pending_, count -= sizeof pending_) {
      round(bytes);
    }
    for (; count > 0; --count) pending_[pendingCount_++] = *bytes++;
  }
  std::uint64_t finish() const {
    std::uint64_t hash = rotateLeft(lanes_[0], 1) + rotateLeft(lanes_[1], 7) +
                         rotateLeft(lanes_[2], 12) + rotateLeft(lanes_[3], 18) + total_;
    for (std::size_t i = 0; i < pendingCount_; ++i) hash = (hash ^ pending_[i]) * kPrime1;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    return hash;
  }

 private:
  void round(const unsigned char* block) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word = 0;
      std::memcpy(&word, block + 8 * lane, 8);
      lanes_[lane] = rotateLeft(lanes_[lane] + word * kPrime2, 31) * kPrime1;
    }
  }
  static constexpr std::uint64_t kPrime1 = 11400714785074694791ull;
  static constexpr std::uint64_t kPrime2 = 14029467366897019727ull;
  std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  unsigned char pending_[32] = {};
  std::size_t pendingCount_ = 0;
  std::uint64_t total_ = 0;
};

// What the file system says of a file without reading it. Writing a file, cutting it or
// replacing it changes its change time (which the kernel sets, and no call can set back), its
// inode or its size.
struct FileMetadata {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;
  bool operator==(const FileMetadata& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileMetadata metadataOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The path relative to the folder when it lies inside it, else the path itself.
std::string relativeTo(const std::string& folder, const std::string& path) {
  return path.rfind(folder + "/", 0) == 0 ? path.substr(folder.size() + 1) : path;
}

// "<relative path>\n<size> <digest of its bytes>\n" of one regular file under folder, or
// nothing when it is not one or cannot be read.
std::optional<std::string> fileIdentity(const std::string& folder, const std::string& path,
                                        int fd) {
  ContentDigest digest;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  std::uint64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    digest.add(buffer.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest.finish()));
  return relativeTo(folder, path) + "\n" + std::to_string(size) + " " + hex + "\n";
}

// The digest of the entries this process last computed from files that had not changed for a
// second, with the entries and their metadata as they were before their bytes were read. A session
// asks for its model's status and then loads it, a few milliseconds apart: while no file has
// changed since, the key is not read again.
struct ComputedKey {
  std::string folder;
  std::vector<std::pair<std::string, FileMetadata>> files;
  std::uint64_t filesHash = 0;
};

Mutex computedKeyLock;
std::optional<ComputedKey> computedKey GUARDED_BY(computedKeyLock);

}  // namespace

std::optional<std::string> storeModelFolder(const ModelFiles& files) {
  const std::optional<std::string> store = userModelStore();
  const ModelDescription& description = modelDescription();
  if (!store || description.parts.empty()) return std::nullopt;
  const std::string prefix = *store + "/";
  const std::string& first = files.*description.parts.front().path;
  if (first.rfind(prefix, 0) != 0) return std::nullopt;
  const std::size_t end = first.find('/', prefix.size());
  if (end == std::string::npos) return std::nullopt;
  return first.substr(0, end);
}

std::optional<std::string> modelCheckKey(const std::string& folder, const ModelFiles& files) {
  // The parts in the description's order: each folder as the completeness check sees it, the
  // names beginning with "." aside (this program's own files; the engine opens none of them), and
  // each file.
  std::vector<ModelFolderEntry> entries;
  for (const ModelPartDescription& part : modelDescription().parts) {
    const std::string& path = files.*part.path;
    if (!part.isFolder) {
      entries.push_back({path, false});
      continue;
    }
    const ModelFolderListing listing = listModelFolder(path, part);
    if (listing.shortcoming) return std::nullopt;
    bool holdsAFile = false;
    for (const ModelFolderEntry& entry : listing.entries) {
      if (fs::path(entry.path).filename().string().starts_with(".")) continue;
      entries.push_back(entry);
      holdsAFile = holdsAFile || !entry.isFolder;
    }
    if (!holdsAFile) return std::nullopt;
  }
  // The settings a session searches with are part of what it reads.
  std::string search = "search\n";
  for (const SearchSetting& setting : files.search) {
    char value[64];
    std::snprintf(value, sizeof value, " %.17g %d\n", setting.value,
                  static_cast<int>(setting.kind));
    search += setting.option + value;
  }
  auto keyOf = [&](std::uint64_t filesHash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(fnv1a(search, filesHash)));
    return std::string(kKeyKind) + text;
  };
  {
    std::vector<std::pair<std::string, FileMetadata>> now;
    for (const ModelFolderEntry& entry : entries) {
      struct stat st;
      if (stat(entry.path.c_str(), &st) != 0) break;
      now.emplace_back(entry.path, metadataOf(st));
    }
    MutexLock lock(computedKeyLock);
    if (computedKey && computedKey->folder == folder && computedKey->files == now) {
      return keyOf(computedKey->filesHash);
    }
  }
  // A file changed within the last second is not trusted to show its next change: the change
  // time has the granularity of the kernel's clock tick.
  timespec started{};
  clock_gettime(CLOCK_REALTIME, &started);
  bool settled = true;
  ComputedKey computed{folder, {}, 0};
  std::uint64_t hash = fnv1a("model-check-3\n");
  for (const ModelFolderEntry& entry : entries) {
    struct stat st;
    std::string identity;
    if (entry.isFolder) {
      // A folder counts by its place alone: what it holds is listed entry by entry.
      if (stat(entry.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
      identity = relativeTo(folder, entry.path) + "/\nfolder\n";
    } else {
      StatusOr<FileDescriptor> file = openRegularFile(entry.path);
      if (!file) return std::nullopt;
      // Taken before the bytes are read: a change while they are read changes it too.
      if (fstat(file->get(), &st) != 0) return std::nullopt;
      std::optional<std::string> read = fileIdentity(folder, entry.path, file->get());
      if (!read) return std::nullopt;
      identity = std::move(*read);
    }
    hash = fnv1a(identity, hash);
    computed.files.emplace_back(entry.path, metadataOf(st));
    settled = settled && st.st_ctim.tv_sec < started.tv_sec - 1;
  }
  computed.filesHash = hash;
  if (settled) {
    MutexLock lock(computedKeyLock);
    computedKey = computed;
  }
  return keyOf(hash);
}

bool hasModelCheckStamp(const std::string& folder) {
  struct stat st;
  if (lstat(joinPath(folder, kStampFile).c_str(), &st) != 0) return false;
  StatusOr<std::string> text = readRegularFile(joinPath(folder, kStampFile), 4096);
  // Something there that is not a stamp of this kind's form is taken as a damaged stamp.
  return !text || !text->starts_with(kStampWord) ||
         text->starts_with(std::string(kStampWord) + kKeyKind);
}

bool isModelCheckStamped(const std::string& folder, const std::string& key) {
  StatusOr<std::string> text = readRegularFile(joinPath(folder, kStampFile), 4096);
  return text && *text == kStampWord + key + "\n";
}

Status stampModelCheck(const std::string& folder, const std::string& key) {
  const std::string path = joinPath(folder, kStampFile);
  return replaceFileWhole(path, kStampWord + key + "\n")
      .withContext("Stamping the checked model " + folder);
}

}  // namespace quillmor_speech
