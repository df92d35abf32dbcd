/*
 * Finds where models live and reads an installed one back. userModelStore and catalogueCandidates
 * derive paths from the environment and the executable's place. joinPath and
 * isContainedRelativePath build and vet relative paths. findStoreModel reads a store model's
 * manifest, resolves its parts under the root, and accepts the model only when the completeness
 * check and any check stamp agree.
 */
#include "platform/models/model_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/base/program_module.h"
#include "platform/base/regular_file.h"
#include "platform/models/model_check_stamp.h"
#include "platform/models/model_completeness.h"
#include "platform/models/search_settings.h"

namespace quillmor_speech {

namespace {

std::optional<std::string> homeDirectory() {
  const char* home = std::getenv("HOME");
  // HOME is used only when it is absolute; an empty or relative value falls back to the password
  // database.
  if (home != nullptr && home[0] == '/') return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit as -1, and then 16384 bytes is used.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> userModelStore() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/') {
    return joinPath(dataHome, "quillmor-speech/models");
  }
  std::optional<std::string> home = homeDirectory();
  if (!home) return std::nullopt;
  return joinPath(*home, ".local/share/quillmor-speech/models");
}

// Listed in this order: the user's store, the share directory beside the executable, then the
// build-time data directory. A candidate whose directory cannot be found is left out.
std::vector<std::string> catalogueCandidates() {
  std::vector<std::string> candidates;
  if (std::optional<std::string> store = userModelStore()) {
    candidates.push_back(*store + "/catalogue.json");
  }
  if (std::optional<std::filesystem::path> directory = executableDirectory()) {
    candidates.push_back((*directory / "../share/quillmor-speech/catalogue.json").string());
  }
  candidates.push_back(std::string(QUILLMOR_DATA_DIR) + "/catalogue.json");
  return candidates;
}

bool isContainedRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  // The <= also visits the empty segment after a trailing slash. Each segment is compared whole,
  // so "..x" and "a..b" pass, while ".." and "a/../b" fail.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

std::string joinPath(const std::string& directory, const std::string& relative) {
  // A trailing slash is not doubled: ("/s/", "m") and ("/s", "m") both give /s/m.
  if (directory.empty()) return relative;
  return directory.back() == '/' ? directory + relative : directory + "/" + relative;
}

ModelFiles resolveModelFiles(const std::string& root, const ModelFiles& parts,
                             const ModelDescription& description) {
  ModelFiles files;
  files.search = parts.search;
  for (const ModelPartDescription& part : description.parts) {
    files.*part.path = joinPath(root, parts.*part.path);
  }
  return files;
}

std::optional<ModelFiles> findStoreModel(const std::string& store, const std::string& locale) {
  const std::string root = joinPath(store, locale);
  const ModelDescription& description = modelDescription();
  // The manifest names a few paths, a name and a few search settings: a few hundred bytes.
  StatusOr<std::string> text = readRegularFile(joinPath(root, kModelManifest), 64 * 1024);
  if (!text) return std::nullopt;
  nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
  if (!manifest.is_object()) return std::nullopt;
  ModelFiles parts;
  for (const ModelPartDescription& part : description.parts) {
    // A part that is missing or is not a string, or a path that is absolute or holds a ".."
    // segment, makes the model count as not installed.
    if (!manifest.contains(part.key) || !manifest[part.key].is_string()) return std::nullopt;
    std::string& field = parts.*part.path;
    field = manifest[part.key].get<std::string>();
    if (!isContainedRelativePath(field)) return std::nullopt;
  }
  // search is optional, but when it is present it must parse against the description's settings.
  if (manifest.contains("search")) {
    StatusOr<SearchSettings> search =
        parseSearchSettings(manifest["search"], "manifest", description);
    if (!search) return std::nullopt;
    parts.search = std::move(*search);
  }
  ModelFiles files = resolveModelFiles(root, parts, description);
  if (findModelShortcoming(files, description)) return std::nullopt;
  // A model whose stamp no longer matches its files was damaged after it passed its check.
  if (hasModelCheckStamp(root)) {
    const std::optional<std::string> key = modelCheckKey(root, files);
    if (!key || !isModelCheckStamped(root, *key)) return std::nullopt;
  }
  return files;
}

}  // namespace quillmor_speech
