/*
 * Checks that a model's parts, laid out as the description says, are present and look like what
 * the engine reads, reporting the first shortcoming found. findModelShortcoming walks the parts in
 * the description's order through partShortcoming. A file part must be a non-empty regular file
 * and, when a beginning is described, must start with one of the accepted prefixes. A folder part
 * must be a directory that holds each named file, non-empty, and a recognised beginning file, and
 * listModelFolder must then walk it without a shortcoming. listModelFolder also lists a folder's
 * entries, sorted by path, for other callers.
 */
#include "platform/models/model_completeness.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/base/regular_file.h"
#include "platform/models/model_paths.h"

namespace quillmor_speech {

namespace {

namespace fs = std::filesystem;

// Whether the file at `path` begins with one of the accepted beginnings.
bool beginsAsAccepted(const std::string& path, const std::vector<std::string>& accepted) {
  StatusOr<FileDescriptor> file = openRegularFile(path);
  if (!file) return false;
  std::size_t wanted = 0;
  // Reads only as many bytes as the longest accepted beginning needs. With no beginnings accepted,
  // nothing is read and the check fails.
  for (const std::string& beginning : accepted) wanted = std::max(wanted, beginning.size());
  std::string head(wanted, '\0');
  std::size_t got = 0;
  while (got < wanted) {
    const ssize_t n = ::read(file->get(), head.data() + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    // At end of file the head stays short, so a file shorter than a beginning cannot match it.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return std::any_of(accepted.begin(), accepted.end(),
                     [&](const std::string& beginning) { return head.starts_with(beginning); });
}

// The shortcoming of a piece that must be a non-empty regular file, or nothing.
std::optional<ModelShortcoming> fileShortcoming(std::size_t part, bool heldFile,
                                                const std::string& path) {
  std::error_code error;
  // Follows symbolic links. A path that cannot be examined is reported as missing, just like an
  // absent one.
  if (!fs::is_regular_file(path, error))
    return ModelShortcoming{part, heldFile, ModelPartProblem::missing, path};
  const std::uintmax_t size = fs::file_size(path, error);
  // A size that cannot be read, for example because the file has gone since the check above, also
  // counts as missing.
  if (error) return ModelShortcoming{part, heldFile, ModelPartProblem::missing, path};
  if (size == 0) return ModelShortcoming{part, heldFile, ModelPartProblem::empty, path};
  return std::nullopt;
}

// The first shortcoming of one part at `path`, or nothing.
std::optional<ModelShortcoming> partShortcoming(std::size_t index, const ModelPartDescription& part,
                                                const std::string& path) {
  if (!part.isFolder) {
    if (auto shortcoming = fileShortcoming(index, false, path)) return shortcoming;
    if (part.beginning && !beginsAsAccepted(path, part.beginning->accepted)) {
      return ModelShortcoming{index, false, ModelPartProblem::notRecognised, path};
    }
    return std::nullopt;
  }
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    return ModelShortcoming{index, false, ModelPartProblem::missing, path};
  }
  for (const std::string& name : part.holds) {
    if (auto shortcoming = fileShortcoming(index, true, joinPath(path, name))) return shortcoming;
  }
  if (part.beginning) {
    const std::string file = joinPath(path, part.beginning->file);
    if (auto shortcoming = fileShortcoming(index, true, file)) return shortcoming;
    if (!beginsAsAccepted(file, part.beginning->accepted)) {
      return ModelShortcoming{index, true, ModelPartProblem::notRecognised, file};
    }
  }
  ModelFolderListing listing = listModelFolder(path, part);
  // listModelFolder reports part 0, so the real part index is put in here.
  if (listing.shortcoming) listing.shortcoming->part = index;
  return listing.shortcoming;
}

}  // namespace

std::optional<ModelShortcoming> findModelShortcoming(const ModelFiles& files,
                                                     const ModelDescription& description) {
  for (std::size_t i = 0; i < description.parts.size(); ++i) {
    const ModelPartDescription& part = description.parts[i];
    if (auto shortcoming = partShortcoming(i, part, files.*part.path)) return shortcoming;
  }
  return std::nullopt;
}

ModelFolderListing listModelFolder(const std::string& folder, const ModelPartDescription& part) {
  ModelFolderListing listing;
  auto refuse = [&](ModelPartProblem problem, const std::string& path) {
    // The entries are cleared so that a caller never receives a partial listing alongside a
    // shortcoming.
    listing.entries.clear();
    listing.shortcoming = ModelShortcoming{0, false, problem, path};
    return listing;
  };
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    // The limit is tested before each entry is added, so exactly kMaxModelFolderEntries entries
    // pass and one more refuses the folder.
    if (listing.entries.size() == kMaxModelFolderEntries) {
      return refuse(ModelPartProblem::tooManyEntries, folder);
    }
    // Followed through symbolic links, as the engine opens them; a link that leads nowhere or
    // round in a loop is no file.
    const fs::file_status status = fs::status(path, error);
    const bool isFolder = !error && fs::is_directory(status);
    if (error || !(isFolder || fs::is_regular_file(status))) {
      return refuse(ModelPartProblem::specialFile, path.string());
    }
    const std::string name = path.filename().string();
    // A folder at the top level that bears one of the part's file names is refused as a special
    // file.
    if (isFolder && it.depth() == 0 &&
        std::find(part.fileNames.begin(), part.fileNames.end(), name) != part.fileNames.end()) {
      return refuse(ModelPartProblem::specialFile, path.string());
    }
    // A folder whose name begins with "." is listed but not walked into.
    if (isFolder && name.starts_with(".")) it.disable_recursion_pending();
    listing.entries.push_back({path.string(), isFolder});
  }
  // The error here comes from opening or advancing the walk, for example when the folder does not
  // exist.
  if (error) return refuse(ModelPartProblem::missing, folder);
  // Sorted by path, so the listing does not depend on the order in which the directory returns its
  // entries.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const ModelFolderEntry& a, const ModelFolderEntry& b) { return a.path < b.path; });
  return listing;
}

}  // namespace quillmor_speech
