// The entry of the installer module (platform/models/installer_module.h); compiled into the
// module alone.
#include "platform/base/program_module.h"
#include "platform/model_installer/model_installer.h"
#include "platform/models/installer_module.h"

namespace quillmor_speech {
namespace {

// The entry's downloads and transfer settings as the request gives them; its name and parts
// stay empty (the module has no use for them).
CatalogueEntry downloadsOf(const InstallerRequest& request) {
  CatalogueEntry entry;
  for (std::size_t i = 0; i < request.downloadCount; ++i) {
    const InstallerDownload& download = request.downloads[i];
    ModelDownload& copy = entry.downloads.emplace_back();
    copy.url = download.url;
    copy.isArchive = download.isArchive != 0;
    copy.path = download.path;
    if (download.hasSize != 0) copy.size = download.size;
    if (download.sha256 != nullptr) copy.sha256 = download.sha256;
  }
  entry.connectTimeoutSeconds = request.connectTimeoutSeconds;
  entry.lowSpeedLimit = request.lowSpeedLimit;
  entry.lowSpeedTimeSeconds = request.lowSpeedTimeSeconds;
  entry.maxUnpackedBytes = request.maxUnpackedBytes;
  return entry;
}

int fetchInModule(const InstallerRequest* request,
                  void (*setMessage)(void* context, const char* text, std::size_t length),
                  void* messageContext) {
  return runModuleCall(
      [&] {
        return fetchModelDownloads(
            downloadsOf(*request), request->work, request->root, request->what,
            [request] { return request->isCancelled(request->cancelContext) != 0; });
      },
      setMessage, messageContext);
}

}  // namespace
}  // namespace quillmor_speech

extern "C" {
__attribute__((visibility(
    "default"))) extern const quillmor_speech::InstallerModuleEntry quillmorInstallerModule;
const quillmor_speech::InstallerModuleEntry quillmorInstallerModule{
    quillmor_speech::InstallerModuleEntry::kVersion, &quillmor_speech::fetchInModule};
}
