// The installer's shared module (program_module.h): libcurl, libarchive and OpenSSL, with the
// libraries they bring, are mapped only by the process that installs a model.
//
// The module does one thing: it fetches a catalogue entry's downloads and unpacks them into a
// model's root (fetchModelDownloads, platform/model_installer/model_installer.h). It is given
// what that takes in one request and answers once; everything else of an installation (the
// store, the lock, the parts, the load check, the stamp, the rename) stays in the program
// (model_install.h). The module is built from the installer's room (platform/model_installer);
// the program reaches it only through InstallerModule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/status.h"
#include "platform/models/model_catalogue.h"

namespace quillmor_speech {

// A catalogue entry's download, in C types. The strings stay valid for the call.
struct InstallerDownload {
  const char* url;
  int isArchive;     // 1: an archive to unpack; 0: a file stored at `path`
  const char* path;  // empty for an archive
  int hasSize;       // 1 when `size` is given
  std::uint64_t size;
  const char* sha256;  // null when not given
};

// What fetchModelDownloads takes, in C types. The strings and downloads stay valid for the call.
struct InstallerRequest {
  const InstallerDownload* downloads;
  std::size_t downloadCount;
  long connectTimeoutSeconds;
  long lowSpeedLimit;
  long lowSpeedTimeSeconds;
  std::uint64_t maxUnpackedBytes;
  const char* work;  // the installation's work directory, for the downloaded files
  const char* root;  // the model's root, where the downloads are unpacked
  const char* what;  // "the <locale> speech model <name>", for the failures
  // Nonzero once the installation is to stop; called often from the installing thread. Never
  // throws.
  int (*isCancelled)(void* context);
  void* cancelContext;
};

// The module's entry, in C types only.
struct InstallerModuleEntry {
  static constexpr std::uint32_t kVersion = 6;
  static constexpr char kFile[] = "quillmor-speech-installer.so";
  static constexpr char kSymbol[] = "quillmorInstallerModule";

  std::uint32_t version;  // kVersion of the module's build
  // fetchModelDownloads: returns the StatusCode as an int, and on failure sets the message
  // through `setMessage`. Never throws.
  int (*fetchModelDownloads)(const InstallerRequest* request,
                             void (*setMessage)(void* context, const char* text,
                                                std::size_t length),
                             void* messageContext);
};

// The loaded module, as the program calls it.
class InstallerModule {
 public:
  // Fails with the loader's message when the module cannot be loaded.
  static StatusOr<InstallerModule> load();

  // fetchModelDownloads of the entry's downloads and transfer settings (its name and parts are
  // the program's business), run by the module.
  Status fetch(const CatalogueEntry& entry, const std::string& work, const std::string& root,
               const std::string& what, const std::function<bool()>& cancelled) const;

 private:
  explicit InstallerModule(const InstallerModuleEntry& entry) : entry_(entry) {}
  InstallerModuleEntry entry_;
};

}  // namespace quillmor_speech
