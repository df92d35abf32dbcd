// The record that a model of the user's store loaded when it was checked, kept beside it.
//
// An engine's library may crash or end the process on some damaged model files, so a store
// model is loaded once in a child process (the engine's model check) before a session loads it.
// A model that passed is stamped: <model folder>/.quillmor-model-check holds one line
// "quillmor-model-check <key>", the key taken from everything a session reads, the parts in the
// order of the installed description (model_description.h): every entry of a folder part as
// listModelFolder walks it (model_completeness.h), names beginning with "." aside (this
// program's own files, which the engine never opens): each folder by its relative path, each file
// by its relative path, size and a digest of its bytes; a file part likewise; and the model's
// search settings. The key is computed
// again at every session's start (a few tens of milliseconds for a model of tens of megabytes),
// once per process: asked again, it is not read again while each file's device, inode, size and
// modification and change times are those it had before its bytes were read (a write sets the
// change time, and nothing sets it back; a file changed in the second before is read again). So
// a model whose bytes change in place, whatever its files' sizes and modification times then
// say, gets another key: a model with a stamp that does not match is damaged, and is neither
// reported installed nor loaded (model_paths.h, findStoreModel). The installer stamps a model
// before renaming it into place (the rename keeps the key); a copy of the folder keeps it too.
// System models are trusted as their package installed them and never stamped.
//
// Thread safety: plain functions on the file system; safe from any thread or process.
#pragma once

#include <optional>
#include <string>

#include "platform/base/status.h"
#include "platform/models/model_store.h"

namespace quillmor_speech {

// The folder of the user's store that holds the model of `files` (<store>/<locale>), or nothing
// when the model is not in the user's store. Never fails.
std::optional<std::string> storeModelFolder(const ModelFiles& files);

// The key of the model's files and search settings, whose parts lie in `folder`; nothing when a
// file cannot be examined, a folder part holds no file, or listModelFolder finds a shortcoming in
// one (a special file, more than kMaxModelFolderEntries entries). Never fails.
std::optional<std::string> modelCheckKey(const std::string& folder, const ModelFiles& files);

// True when the folder holds a stamp, whatever key it records; a stamp of an earlier version of
// this program (whose key is of another kind) counts as none. Never fails.
bool hasModelCheckStamp(const std::string& folder);

// True when the folder's stamp is present and records `key`. Never fails.
bool isModelCheckStamped(const std::string& folder, const std::string& key);

// Stamps the folder with `key`, atomically (written to a temporary name and renamed).
Status stampModelCheck(const std::string& folder, const std::string& key);

}  // namespace quillmor_speech
