/*
 * Turns the C++ catalogue entry into a request of plain C strings and numbers, and hands it to the
 * loaded module's fetchModelDownloads with a cancellation callback. The module's code and message
 * are then turned back into a Status. The request's pointers point into `entry`, `work`, `root`,
 * `what` and `downloads`, which all outlive the call.
 */
#include "platform/models/installer_module.h"

#include <vector>

#include "platform/base/program_module.h"

namespace quillmor_speech {

namespace {

// noexcept, so an exception thrown by the callback counts as not cancelled (0).
int isCancelled(void* context) noexcept {
  try {
    return (*static_cast<const std::function<bool()>*>(context))() ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

StatusOr<InstallerModule> InstallerModule::load() {
  StatusOr<InstallerModuleEntry> entry = loadModuleEntry<InstallerModuleEntry>();
  if (!entry) return entry.status();
  return InstallerModule(*entry);
}

Status InstallerModule::fetch(const CatalogueEntry& entry, const std::string& work,
                              const std::string& root, const std::string& what,
                              const std::function<bool()>& cancelled) const {
  std::vector<InstallerDownload> downloads;
  downloads.reserve(entry.downloads.size());
  for (const ModelDownload& download : entry.downloads) {
    // The flag tells a given size of 0 apart from no size; a missing SHA-256 is passed as null.
    downloads.push_back({download.url.c_str(), download.isArchive ? 1 : 0, download.path.c_str(),
                         download.size ? 1 : 0, download.size.value_or(0),
                         download.sha256 ? download.sha256->c_str() : nullptr});
  }
  // isCancelled calls its target without checking it, so an empty `cancelled` is replaced by a
  // function that always returns false.
  const std::function<bool()> neverCancelled = [] { return false; };
  const std::function<bool()>& cancelling = cancelled ? cancelled : neverCancelled;
  const InstallerRequest request{downloads.data(),
                                 downloads.size(),
                                 entry.connectTimeoutSeconds,
                                 entry.lowSpeedLimit,
                                 entry.lowSpeedTimeSeconds,
                                 entry.maxUnpackedBytes,
                                 work.c_str(),
                                 root.c_str(),
                                 what.c_str(),
                                 &isCancelled,
                                 const_cast<void*>(static_cast<const void*>(&cancelling))};
  std::string message;
  // setModuleMessage receives &message as its context and fills in the failure's text.
  const int code = entry_.fetchModelDownloads(&request, &setModuleMessage, &message);
  if (code == static_cast<int>(StatusCode::ok)) return Status::ok();
  return Status::withCode(static_cast<StatusCode>(code), std::move(message));
}

}  // namespace quillmor_speech
