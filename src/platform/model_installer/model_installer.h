// What the installer module does (installer_module.h): a catalogue entry's downloads fetched and
// unpacked into a model's root. The rest of an installation is the program's (model_install.h).
#pragma once

#include <functional>
#include <string>

#include "platform/base/status.h"
#include "platform/models/model_catalogue.h"

namespace quillmor_speech {

// Fetches every download of the entry (downloadToFile, model_download.h) into a file of the
// directory `work`, and unpacks it into `root` (unpackDownload, model_unpack.h), a download at a
// time, removing each file once unpacked; the entry's maxUnpackedBytes and kMaxModelEntries
// bound all of its downloads together. Fails with the first download's or unpacking's
// description, naming `what`; what was written stays for the caller to remove. Stops, failing
// with "cancelled", soon after `cancelled` returns true.
Status fetchModelDownloads(const CatalogueEntry& entry, const std::string& work,
                           const std::string& root, const std::string& what,
                           const std::function<bool()>& cancelled);

}  // namespace quillmor_speech
