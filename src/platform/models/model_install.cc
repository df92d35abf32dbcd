/*
 * Carries a catalogue entry from plan to installed model. pendingModelInstallation makes the plan.
 * fetchModel checks the downloads, takes the locale's lock, clears stale work, has the installer
 * module fetch and unpack into a fresh work directory, and locates and checks the parts. It
 * returns a FetchedModel that owns the lock and the work directory. placeInStore then writes the
 * manifest, syncs the tree and renames the root into the store.
 */
#include "platform/models/model_install.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "platform/base/posix_error.h"
#include "platform/models/installer_module.h"
#include "platform/models/model_completeness.h"
#include "platform/models/model_paths.h"
#include "platform/models/search_settings.h"

namespace quillmor_speech {

namespace {

namespace fs = std::filesystem;

// A download that is not fetched over HTTPS can be altered by anyone on its way, so it is taken
// only when the catalogue gives its size and SHA-256 to check it against. Checked for every
// download before the first request.
Status checkDownloadsAreVerifiable(const CatalogueEntry& entry, const std::string& what) {
  for (const ModelDownload& source : entry.downloads) {
    // An https URL passes by itself; any other URL needs both size and sha256. An http URL with a
    // size but no sha256 still fails.
    if (source.url.rfind("https://", 0) == 0 || (source.size && source.sha256)) continue;
    return Status::error("cannot install " + what + ": " + source.url +
                         " is not an https URL, and the catalogue gives no \"size\" and "
                         "\"sha256\" to check its download against");
  }
  return Status::ok();
}

// The part's path relative to root: as the catalogue gives it, or else under the one top-level
// directory that holds it (archives usually wrap their content in a directory of their own).
std::string locatePart(const std::string& root, const std::string& part) {
  // Errors go into one error_code and are not reported. An unreadable root yields no candidates,
  // and the catalogue's own path comes back.
  std::error_code error;
  if (fs::exists(joinPath(root, part), error)) return part;
  std::vector<std::string> found;
  for (const fs::directory_entry& top : fs::directory_iterator(root, error)) {
    std::string candidate = joinPath(top.path().filename().string(), part);
    if (top.is_directory(error) && fs::exists(joinPath(root, candidate), error)) {
      found.push_back(candidate);
    }
  }
  // Only a single match is used. With none, or with two top-level directories that both hold the
  // part, the catalogue's path is kept, and nothing exists there. Example: a root holding only
  // pkg-1.0/ with pkg-1.0/am gives "pkg-1.0/am".
  return found.size() == 1 ? found.front() : part;
}

// Where the unpacked model's parts are relative to root, or what the downloads lack.
StatusOr<ModelFiles> locateParts(const CatalogueEntry& entry, const std::string& root,
                                 const std::string& what) {
  const ModelDescription& description = modelDescription();
  ModelFiles parts;
  parts.search = entry.parts.search;
  for (const ModelPartDescription& part : description.parts) {
    // Each part is located on its own, so two parts may resolve under different top-level
    // directories.
    parts.*part.path = locatePart(root, entry.parts.*part.path);
  }
  std::optional<ModelShortcoming> shortcoming =
      findModelShortcoming(resolveModelFiles(root, parts, description), description);
  if (!shortcoming) return parts;
  std::string urls;
  for (const ModelDownload& source : entry.downloads) {
    urls += (urls.empty() ? "" : ", ") + source.url;
  }
  // shortcoming->part indexes description.parts, which gives the failing part's name and its
  // relative path.
  const ModelPartDescription& wanted = description.parts[shortcoming->part];
  const std::string& part = wanted.name;
  const std::string& relative = parts.*wanted.path;
  std::string lack = "no " + part + " " + relative;
  // The checked path is shown relative to root when it lies under it. With root /s/.x/model, the
  // path /s/.x/model/am/mdef is shown as am/mdef.
  const std::string wanting = shortcoming->path.rfind(root + "/", 0) == 0
                                  ? shortcoming->path.substr(root.size() + 1)
                                  : shortcoming->path;
  switch (shortcoming->problem) {
    case ModelPartProblem::notRecognised: {
      // notRecognised arises only for a part whose beginning is given, so this dereference relies
      // on that rule of findModelShortcoming.
      const LeadingBytes& beginning = *wanted.beginning;
      // An empty beginning.file means the part itself is the checked file, so the part's relative
      // path is named.
      const std::string& file = beginning.file.empty() ? relative : beginning.file;
      lack = "no usable " + part + " " + relative + " (" + file + " is not " + beginning.what + ")";
      break;
    }
    case ModelPartProblem::specialFile:
      lack = "no usable " + part + " " + relative + " (" + wanting + " is not a regular file)";
      break;
    case ModelPartProblem::tooManyEntries:
      lack = "no usable " + part + " " + relative + " (it holds more than " +
             std::to_string(kMaxModelFolderEntries) + " entries)";
      break;
    default:
      break;
  }
  return Status::error("cannot install " + what + ": the download from " + urls + " has " + lack);
}

// Each part's relative path is recorded under its description key, and search settings only when
// there are any. findStoreModel reads these keys back and rejects a model that lacks one.
Status writeManifest(const std::string& root, const std::string& name, const ModelFiles& parts) {
  const ModelDescription& description = modelDescription();
  nlohmann::json manifest = {{"name", name}};
  for (const ModelPartDescription& part : description.parts) manifest[part.key] = parts.*part.path;
  if (!parts.search.empty()) manifest["search"] = searchSettingsJson(parts.search, description);
  std::string text = manifest.dump(2) + "\n";
  std::string path = joinPath(root, kModelManifest);
  StatusOr<FileDescriptor> fd = createFile(path);
  if (!fd) return fd.status();
  return writeAll(fd->get(), text.data(), text.size(), path);
}

// Removes every store entry named with the prefix ".<locale>.", such as work left by a killed
// installation. The trailing dot keeps locale en from matching .en-US.partial-*. Failures are
// ignored, and whatever cannot go is left in place.
void removeStaleWork(const std::string& store, const std::string& locale) {
  std::string prefix = "." + locale + ".";
  std::error_code error;
  for (const fs::directory_entry& item : fs::directory_iterator(store, error)) {
    if (item.path().filename().string().rfind(prefix, 0) == 0) {
      std::error_code ignored;
      fs::remove_all(item.path(), ignored);
    }
  }
}

// Renames the finished root to <store>/<locale>. The previous directory of this locale
// (incomplete, or the store's copy of a model found elsewhere) moves into the work directory
// and goes with it.
Status moveIntoPlace(const std::string& store, const std::string& locale, const std::string& root,
                     const std::string& work, const std::string& what) {
  std::string target = joinPath(store, locale);
  std::error_code error;
  // symlink_status makes any entry at target count, a dangling link included, so that it is moved
  // aside rather than blocking the rename.
  if (fs::exists(fs::symlink_status(target, error))) {
    // previous lies inside the work directory, so it goes when that directory is removed.
    std::string previous = joinPath(work, "previous");
    if (rename(target.c_str(), previous.c_str()) != 0) {
      return posixError("cannot install " + what + ": cannot move " + target + " aside", errno);
    }
  }
  if (rename(root.c_str(), target.c_str()) != 0) {
    return posixError("cannot install " + what + ": cannot rename " + root + " to " + target,
                      errno);
  }
  syncDirectory(store);
  return Status::ok();
}

}  // namespace

// An installed model gives an empty plan rather than an error, and the catalogue is read only when
// a plan is needed.
StatusOr<std::optional<ModelInstallPlan>> pendingModelInstallation(const RequestedLocale& locale) {
  const std::string& asGiven = locale.asGiven;
  if (!locale.canonical) return Status::error("\"" + asGiven + "\" is not a locale identifier");
  if (findInstalledModel(locale)) return std::optional<ModelInstallPlan>();
  StatusOr<Catalogue> catalogue = loadCatalogue();
  if (!catalogue) return catalogue.status();
  auto entry = catalogue->find(*locale.canonical);
  if (entry == catalogue->end()) {
    return Status::error("no downloadable speech model for " + asGiven);
  }
  std::optional<std::string> store = userModelStore();
  if (!store) {
    return Status::error("cannot install the " + asGiven +
                         " speech model: no home directory for the model store");
  }
  return std::optional<ModelInstallPlan>(
      ModelInstallPlan{std::move(*store), *locale.canonical, std::move(entry->second)});
}

// files_ is initialised after root_ and parts_, because it is declared after them. It therefore
// holds absolute paths inside root_.
FetchedModel::FetchedModel(const ModelInstallPlan& plan, ModelLock lock, WorkDirectory work,
                           std::string root, ModelFiles parts)
    : store_(plan.store),
      locale_(plan.locale),
      name_(plan.entry.name),
      what_(plan.what()),
      lock_(std::move(lock)),
      work_(std::move(work)),
      root_(std::move(root)),
      parts_(std::move(parts)),
      files_(resolveModelFiles(root_, parts_, modelDescription())) {}

StatusOr<std::optional<FetchedModel>> fetchModel(const ModelInstallPlan& plan,
                                                 const std::function<bool()>& cancelled) {
  // The module is loaded first, so a missing module fails before the store is touched.
  StatusOr<InstallerModule> module = InstallerModule::load();
  if (!module) return module.status();
  const std::string what = plan.what();
  if (Status verifiable = checkDownloadsAreVerifiable(plan.entry, what); !verifiable) {
    return verifiable;
  }
  std::error_code error;
  fs::create_directories(plan.store, error);
  if (error) {
    return Status::error("cannot install " + what + ": cannot create " + plan.store + ": " +
                         error.message());
  }
  // This call blocks while another process installs the same locale.
  StatusOr<ModelLock> lock = ModelLock::acquire(joinPath(plan.store, plan.locale + ".lock"));
  if (!lock) return lock.status();
  // Another process may have installed it while this one waited for the lock.
  if (findStoreModel(plan.store, plan.locale)) return std::optional<FetchedModel>();
  // Stale work is cleared only while the lock is held, so no running installation of this locale
  // can lose its work directory.
  removeStaleWork(plan.store, plan.locale);
  StatusOr<WorkDirectory> work =
      WorkDirectory::create(joinPath(plan.store, "." + plan.locale + ".partial-XXXXXX"));
  if (!work) return work.status();
  std::string root = joinPath(work->path(), "model");
  // The root is a subdirectory of the work directory, which leaves room beside it for
  // moveIntoPlace to park the previous model.
  if (mkdir(root.c_str(), 0755) != 0) return posixError("cannot create " + root, errno);
  if (Status fetched = module->fetch(plan.entry, work->path(), root, what, cancelled); !fetched) {
    return fetched;
  }
  StatusOr<ModelFiles> parts = locateParts(plan.entry, root, what);
  if (!parts) return parts.status();
  return std::optional<FetchedModel>(
      FetchedModel(plan, std::move(*lock), std::move(*work), std::move(root), std::move(*parts)));
}

Status FetchedModel::placeInStore(const std::function<bool()>& cancelled) {
  if (Status written = writeManifest(root_, name_, parts_); !written) return written;
  // The unpacked files were not synced one by one, so that a download that is refused costs no
  // sync; the model that is kept is synced whole, each file once.
  if (Status synced = syncTree(root_); !synced)
    return synced.withContext("cannot install " + what_);
  // This is the last check for cancellation; once the rename begins, it runs to the end.
  if (cancelled && cancelled()) return Status::error("cannot install " + what_ + ": cancelled");
  return moveIntoPlace(store_, locale_, root_, work_.path(), what_);
}

}  // namespace quillmor_speech
