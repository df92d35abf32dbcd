// Installing a model from the catalogue into the user's model store, in the program's hands: the
// installer module (installer_module.h) only fetches and unpacks the downloads; the load check
// of the unpacked model is the engine's (it runs between fetchModel and placeInStore).
//
// The steps, for the canonical locale L and the store S:
//   1. The entry's downloads are checked to be verifiable: one whose URL is not https must have
//      its size and SHA-256 in the catalogue, or the installation fails before anything is
//      requested or written.
//   2. S is created, and L's lock (model_lock.h) taken: a second process installing the same
//      locale waits for the first and then finds the model installed instead of downloading it
//      again.
//   3. Directories .L.* left in S by a killed installation are removed; the work happens in a
//      fresh one, .L.partial-*, which goes with everything in it however the installation ends.
//   4. The module fetches every download (libcurl: redirects followed, HTTPS stays HTTPS, TLS
//      verified, the entry's connect and low-speed timeouts, each download checked against the
//      entry's size and SHA-256 when given) and unpacks it (libarchive: refusing absolute paths,
//      ".." components, links, device and other special files, and more than the entry's
//      maxUnpackedBytes in total) into the model's root (model_download.h, model_unpack.h).
//   5. The model's parts (those of the engine's description, model_description.h) are located
//      (as the catalogue gives them, or under the one top-level directory that holds them) and
//      must pass findModelShortcoming (model_completeness.h).
//   -- the engine checks that the model loads, and stamps it (model_check_stamp.h) --
//   6. The manifest is written, the model synced whole, and renamed into place as S/L in one
//      step, so the store never holds a partial model under the locale's name.
//
// Fails with a readable description (libcurl's, libarchive's or the system's text with what was
// being done), after removing everything it wrote, the lock file included; whatever model was
// installed before stays as it was. Fails the same way ("cancelled") soon after `cancelled`,
// asked between steps, during transfers and while unpacking, returns true; waiting for another
// process's lock is not interrupted.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/status.h"
#include "platform/models/model_catalogue.h"
#include "platform/models/model_lock.h"
#include "platform/models/model_store.h"
#include "platform/models/store_io.h"

namespace quillmor_speech {

// What installing one locale's model takes.
struct ModelInstallPlan {
  std::string store;   // the user's store
  std::string locale;  // canonical
  CatalogueEntry entry;

  // "the <locale> speech model <name>", as failures name it.
  std::string what() const { return "the " + locale + " speech model " + entry.name; }
};

// The installation of the locale's model, or nothing when it is installed already. Fails when
// the text is not a locale identifier, when the locale has no downloadable model (or the
// catalogue cannot be read), or when there is no store.
StatusOr<std::optional<ModelInstallPlan>> pendingModelInstallation(const RequestedLocale& locale);

// A model fetched, unpacked and found complete in its work directory, under its locale's lock:
// steps 1 to 5 done. Dropped, it removes its work directory and lets the lock go. Move-only.
class FetchedModel {
 public:
  FetchedModel(FetchedModel&&) noexcept = default;
  FetchedModel& operator=(FetchedModel&&) = delete;
  FetchedModel(const FetchedModel&) = delete;
  FetchedModel& operator=(const FetchedModel&) = delete;
  ~FetchedModel() = default;

  // The model's root, and its parts there.
  const std::string& root() const { return root_; }
  const ModelFiles& files() const { return files_; }

  // Step 6: the manifest, the sync, and the rename into the store.
  Status placeInStore(const std::function<bool()>& cancelled);

 private:
  friend StatusOr<std::optional<FetchedModel>> fetchModel(const ModelInstallPlan& plan,
                                                          const std::function<bool()>& cancelled);
  FetchedModel(const ModelInstallPlan& plan, ModelLock lock, WorkDirectory work, std::string root,
               ModelFiles parts);

  std::string store_;
  std::string locale_;
  std::string name_;
  std::string what_;
  ModelLock lock_;      // let go last,
  WorkDirectory work_;  // after the work directory is gone
  std::string root_;
  ModelFiles parts_;  // relative to root_, as the manifest names them
  ModelFiles files_;  // inside root_
};

// Steps 1 to 5 of the plan's installation; nothing when the locale's model turns out to be
// installed once the lock is held (another process installed it meanwhile).
StatusOr<std::optional<FetchedModel>> fetchModel(const ModelInstallPlan& plan,
                                                 const std::function<bool()>& cancelled);

}  // namespace quillmor_speech
