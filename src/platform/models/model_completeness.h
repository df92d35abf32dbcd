// The one check of whether a model's parts are there and look loadable, judged without the
// engine's library, by what the engine's description (model_description.h) says of each part.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/models/model_description.h"

namespace quillmor_speech {

// What is wrong with a piece of a model.
enum class ModelPartProblem {
  missing,         // absent, or not a folder (a folder part) or regular file (the others)
  empty,           // a file of no bytes
  notRecognised,   // a file that begins with none of the description's accepted beginnings
  specialFile,     // an entry of a folder part that is a named pipe, device or the like, or a
                   // folder that stands where the engine opens a file (the part's fileNames)
  tooManyEntries,  // a folder part of more than kMaxModelFolderEntries entries
};

// The most entries (files and folders, at any depth) a model's folder may hold: an installed
// model has tens.
inline constexpr std::size_t kMaxModelFolderEntries = 4096;

// The first shortcoming of a model's files, with the path that was checked.
struct ModelShortcoming {
  std::size_t part = 0;  // the description's part it is in
  // A file a folder part must hold (one of its `holds`, or the one whose beginning is checked),
  // rather than the part itself or an entry of it: `path` is that file's.
  bool heldFile = false;
  ModelPartProblem problem = ModelPartProblem::missing;
  std::string path;
};

// One entry of a model's folder: its path (the folder's path, "/", its relative path) and
// whether it is a folder (otherwise a regular file), symbolic links followed.
struct ModelFolderEntry {
  std::string path;
  bool isFolder = false;

  bool operator==(const ModelFolderEntry&) const = default;
};

// What the one walk of a model's folder found: every entry below it, in the order of their
// paths, or the first shortcoming (then the entries are not all there, and not to be used). Both
// the completeness check and the check stamp's key (model_check_stamp.h) take the folder from
// here, so that neither sees an entry the other does not.
struct ModelFolderListing {
  std::vector<ModelFolderEntry> entries;
  std::optional<ModelShortcoming> shortcoming;  // its `part` is 0: the caller knows which it is
};

// Walks the folder of the folder part `part`: every entry at any depth, names beginning with "."
// included (a folder of such a name is listed, not entered: the engine opens none of them, and
// this program keeps files of its own there). Symbolic links are followed to what they lead to,
// and a link to a folder is not entered. Its shortcomings: an entry that is neither a regular
// file nor a folder, or a folder directly in it that stands at one of the part's fileNames, is a
// specialFile; more than kMaxModelFolderEntries entries are tooManyEntries, the entries past it
// unexamined; a folder that cannot be read counts as missing. Never fails; nothing it examines is
// opened.
ModelFolderListing listModelFolder(const std::string& folder, const ModelPartDescription& part);

// Nothing when the files make a complete model by `description`: each part in its order, a
// folder part a folder that holds each of its `holds` as a non-empty regular file, whose
// `beginning` file begins as accepted, and in which listModelFolder finds no shortcoming; a file
// part a non-empty regular file that begins as accepted when its `beginning` is given. Otherwise
// the first shortcoming, in that order. Never fails: an unreadable piece counts as missing.
//
// An engine's library may end the process on a file it cannot parse, rather than failing the
// load, which is why the beginnings of such files are checked here.
std::optional<ModelShortcoming> findModelShortcoming(const ModelFiles& files,
                                                     const ModelDescription& description);

}  // namespace quillmor_speech
