#include "platform/models/model_completeness.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "platform/base/regular_file.h"
#include "platform/models/model_paths.h"

namespace quillmor_speech {

namespace {

namespace fs = std::filesystem;

bool beginsAsModelDefinition(const std::string& path) {
  StatusOr<FileDescriptor> file = openRegularFile(path);
  if (!file) return false;
  char head[4] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(file->get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  const std::string start(head, got);
  return start == "BMDF" || start.rfind("0.3", 0) == 0;
}

// The shortcoming of a part that must be a non-empty regular file, or nothing.
std::optional<ModelShortcoming> fileShortcoming(ModelPart part, const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error))
    return ModelShortcoming{part, ModelPartProblem::missing, path};
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return ModelShortcoming{part, ModelPartProblem::missing, path};
  if (size == 0) return ModelShortcoming{part, ModelPartProblem::empty, path};
  return std::nullopt;
}

// The names of the acoustic model folder's files that the library opens when they are there:
// a folder of such a name would be opened as the file.
constexpr const char* kLibraryFileNames[] = {
    "mdef",    "means",     "variances",         "transition_matrices", "mixture_weights",
    "sendump", "noisedict", "feature_transform", "feat.params",         "senmgau",
};

bool isLibraryFileName(const std::string& name) {
  return std::any_of(std::begin(kLibraryFileNames), std::end(kLibraryFileNames),
                     [&](const char* file) { return name == file; });
}

}  // namespace

std::optional<ModelShortcoming> findModelShortcoming(const ModelFiles& files) {
  std::error_code error;
  if (!fs::is_directory(files.acousticModel, error)) {
    return ModelShortcoming{ModelPart::acousticModel, ModelPartProblem::missing,
                            files.acousticModel};
  }
  const std::string definition = joinPath(files.acousticModel, "mdef");
  if (auto shortcoming = fileShortcoming(ModelPart::modelDefinition, definition)) {
    return shortcoming;
  }
  if (!beginsAsModelDefinition(definition)) {
    return ModelShortcoming{ModelPart::modelDefinition, ModelPartProblem::notRecognised,
                            definition};
  }
  if (AcousticModelListing listing = listAcousticModel(files.acousticModel); listing.shortcoming) {
    return listing.shortcoming;
  }
  if (auto shortcoming = fileShortcoming(ModelPart::dictionary, files.dictionary)) {
    return shortcoming;
  }
  return fileShortcoming(ModelPart::languageModel, files.languageModel);
}

AcousticModelListing listAcousticModel(const std::string& folder) {
  AcousticModelListing listing;
  auto refuse = [&](ModelPartProblem problem, const std::string& path) {
    listing.entries.clear();
    listing.shortcoming = ModelShortcoming{ModelPart::acousticModel, problem, path};
    return listing;
  };
  std::error_code error;
  fs::recursive_directory_iterator it(folder, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (listing.entries.size() == kMaxAcousticModelEntries) {
      return refuse(ModelPartProblem::tooManyEntries, folder);
    }
    // Followed through symbolic links, as the library opens them; a link that leads nowhere or
    // round in a loop is no file.
    const fs::file_status status = fs::status(path, error);
    const bool isFolder = !error && fs::is_directory(status);
    if (error || !(isFolder || fs::is_regular_file(status))) {
      return refuse(ModelPartProblem::specialFile, path.string());
    }
    const std::string name = path.filename().string();
    if (isFolder && it.depth() == 0 && isLibraryFileName(name)) {
      return refuse(ModelPartProblem::specialFile, path.string());
    }
    if (isFolder && name.starts_with(".")) it.disable_recursion_pending();
    listing.entries.push_back({path.string(), isFolder});
  }
  if (error) return refuse(ModelPartProblem::missing, folder);
  std::sort(
      listing.entries.begin(), listing.entries.end(),
      [](const AcousticModelEntry& a, const AcousticModelEntry& b) { return a.path < b.path; });
  return listing;
}

const char* modelPartName(ModelPart part) {
  switch (part) {
    case ModelPart::acousticModel:
    case ModelPart::modelDefinition:
      return "acoustic model";
    case ModelPart::dictionary:
      return "dictionary";
    case ModelPart::languageModel:
      return "language model";
  }
  return "model part";
}

}  // namespace quillmor_speech
