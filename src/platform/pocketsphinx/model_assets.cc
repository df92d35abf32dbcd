#include "platform/pocketsphinx/model_assets.h"

#include <atomic>
#include <new>
#include <utility>

#include "platform/models/model_check_stamp.h"
#include "platform/models/model_completeness.h"
#include "platform/models/model_install.h"
#include "platform/models/model_store.h"
#include "platform/pocketsphinx/model_check.h"
#include "platform/pocketsphinx/model_description.h"

namespace quillmor_speech {

namespace {

// What is wrong with the piece a shortcoming names, after its name, in the words of the part's
// description.
std::string problemWording(const ModelShortcoming& shortcoming, const ModelPartDescription& part) {
  switch (shortcoming.problem) {
    case ModelPartProblem::missing:
      return " is missing";
    case ModelPartProblem::empty:
      return " is empty";
    case ModelPartProblem::notRecognised:
      return " is not " + (part.beginning ? part.beginning->what : std::string("recognised"));
    case ModelPartProblem::specialFile:
      return " is not a regular file";
    case ModelPartProblem::tooManyEntries:
      return " holds more than " + std::to_string(kMaxModelFolderEntries) + " entries";
  }
  return " is unusable";
}

// The check of this program: the running executable run again as the child.
Status checkInThisProgram(const ModelFiles& files, const std::function<bool()>& cancelled) {
  return checkModelLoads("/proc/self/exe", files, cancelled);
}

// What checking a model of the store came to: whether it loads, and when it does, whether its
// stamp was written.
struct CheckedModel {
  Status loads;
  Status stamped;
};

// The one rule of a check and its stamp: the key of the model's files in `folder` is taken
// before the check loads them (so a change while it runs gives another key, and the stamp does
// not match), and a model that passes is stamped with it; one whose key cannot be had is not.
CheckedModel checkAndStamp(const std::string& folder, const ModelFiles& files,
                           const ModelLoadCheck& check, const std::function<bool()>& cancelled) {
  const std::optional<std::string> key = modelCheckKey(folder, files);
  CheckedModel checked{check(files, cancelled), Status::ok()};
  if (checked.loads && key) checked.stamped = stampModelCheck(folder, *key);
  return checked;
}

class StoreInstallationRequest : public AssetInstallationRequest {
 public:
  StoreInstallationRequest(ModelInstallPlan plan, ModelLoadCheck check)
      : plan_(std::move(plan)), check_(std::move(check)) {}

  void downloadAndInstall() override {
    const std::function<bool()> cancelled = [this] { return cancelled_.load(); };
    StatusOr<std::optional<FetchedModel>> fetched = fetchModel(plan_, cancelled);
    if (!fetched) throw SpeechError(fetched.status().description());
    if (!*fetched) return;  // another process installed it meanwhile
    FetchedModel& model = **fetched;
    const CheckedModel checked = checkAndStamp(model.root(), model.files(), check_, cancelled);
    if (!checked.loads) {
      throw SpeechError(checked.loads.withContext("cannot install " + plan_.what()).description());
    }
    if (!checked.stamped) throw SpeechError(checked.stamped.description());
    if (Status placed = model.placeInStore(cancelled); !placed) {
      throw SpeechError(placed.description());
    }
  }

  void cancel() override { cancelled_.store(true); }

 private:
  const ModelInstallPlan plan_;
  const ModelLoadCheck check_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::optional<std::string> modelFilesProblem(const std::string& locale, const ModelFiles& files) {
  const ModelDescription& description = pocketSphinxModelDescription();
  std::optional<ModelShortcoming> shortcoming = findModelShortcoming(files, description);
  if (!shortcoming) return std::nullopt;
  const ModelPartDescription& part = description.parts[shortcoming->part];
  const std::string state = shortcoming->problem == ModelPartProblem::notRecognised ||
                                    shortcoming->problem == ModelPartProblem::tooManyEntries
                                ? "damaged"
                                : "incomplete";
  std::string piece = shortcoming->path;
  if (shortcoming->problem == ModelPartProblem::specialFile) {
    piece = "the " + part.name + "'s file " + piece;
  } else if (part.isFolder && !shortcoming->heldFile) {
    piece = "the " + part.name + " folder " + piece;
  } else if (!shortcoming->heldFile) {
    piece = "the " + part.name + " " + piece;
  }
  return "The " + locale + " speech model is " + state + ": " + piece +
         problemWording(*shortcoming, part);
}

AssetInventoryStatus modelStatus(const RequestedLocale& locale) {
  switch (modelAvailability(locale)) {
    case ModelAvailability::unsupported:
      return AssetInventoryStatus::unsupported;
    case ModelAvailability::downloadable:
      return AssetInventoryStatus::supported;
    case ModelAvailability::downloading:
      return AssetInventoryStatus::downloading;
    case ModelAvailability::installed:
      return AssetInventoryStatus::installed;
  }
  return AssetInventoryStatus::other;
}

std::unique_ptr<AssetInstallationRequest> modelInstallationRequest(const RequestedLocale& locale) {
  return modelInstallationRequest(locale, checkInThisProgram);
}

std::unique_ptr<AssetInstallationRequest> modelInstallationRequest(const RequestedLocale& locale,
                                                                   ModelLoadCheck check) {
  StatusOr<std::optional<ModelInstallPlan>> plan = pendingModelInstallation(locale);
  if (!plan) throw SpeechError(plan.status().description());
  if (!*plan) return nullptr;
  return std::make_unique<StoreInstallationRequest>(std::move(**plan), std::move(check));
}

std::optional<ModelFiles> findLoadableModel(const RequestedLocale& locale) {
  std::optional<ModelFiles> files = findInstalledModel(locale);
  if (!files) return std::nullopt;
  const std::optional<std::string> folder = storeModelFolder(*files);
  if (!folder) return files;
  // findInstalledModel has just found that a stamp there matches the files.
  if (hasModelCheckStamp(*folder)) return files;
  // A stamp that cannot be written only costs the next session another check.
  const Status loads = checkAndStamp(*folder, *files, checkInThisProgram, {}).loads;
  if (!loads) {
    // As when the session's own load runs out of memory.
    if (loads.code() == StatusCode::noMemory) throw std::bad_alloc();
    throw SpeechError("The " + locale.asGiven +
                      " speech model cannot be used: " + loads.description());
  }
  return files;
}

}  // namespace quillmor_speech
