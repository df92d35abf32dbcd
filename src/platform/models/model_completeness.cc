#include "platform/models/model_completeness.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

// The first entry of the acoustic model folder (recursively) that is neither a regular file nor a
// directory once symbolic links are followed (a named pipe, a device, a link that leads nowhere),
// or nothing. The library opens the folder's files by name and would wait on a pipe for ever.
std::optional<std::string> specialAcousticEntry(const std::string& folder) {
  std::error_code error;
  std::size_t seen = 0;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (++seen > 4096) return std::nullopt;  // the stamp's key refuses such a folder
    const fs::file_status status = fs::status(it->path(), error);
    if (error || !(fs::is_regular_file(status) || fs::is_directory(status))) {
      return it->path().string();
    }
  }
  return std::nullopt;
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
  if (std::optional<std::string> special = specialAcousticEntry(files.acousticModel)) {
    return ModelShortcoming{ModelPart::acousticModel, ModelPartProblem::specialFile, *special};
  }
  if (auto shortcoming = fileShortcoming(ModelPart::dictionary, files.dictionary)) {
    return shortcoming;
  }
  return fileShortcoming(ModelPart::languageModel, files.languageModel);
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
