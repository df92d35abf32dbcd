// The one check of whether a model's three parts are there and look loadable, judged without
// the recognition library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/models/model_store.h"

namespace quillmor_speech {

// The piece of a model that a check found wanting.
enum class ModelPart {
  acousticModel,    // the acoustic model directory
  modelDefinition,  // its "mdef" file
  dictionary,
  languageModel,
};

// What is wrong with that piece.
enum class ModelPartProblem {
  missing,         // absent, or not a directory (acoustic model) or regular file (the others)
  empty,           // a file of no bytes
  notRecognised,   // an mdef that begins as neither model definition format does
  specialFile,     // an entry of the acoustic model folder that is a named pipe, device or the
                   // like, or a folder where the library opens a file ("feature_transform")
  tooManyEntries,  // an acoustic model folder of more than kMaxAcousticModelEntries entries
};

// The most entries (files and folders, at any depth) an acoustic model folder may hold: an
// installed model has tens.
inline constexpr std::size_t kMaxAcousticModelEntries = 4096;

// The first shortcoming of a model's files, with the path that was checked.
struct ModelShortcoming {
  ModelPart part;
  ModelPartProblem problem;
  std::string path;
};

// One entry of an acoustic model folder: its path (the folder's path, "/", its relative path)
// and whether it is a folder (otherwise a regular file), symbolic links followed.
struct AcousticModelEntry {
  std::string path;
  bool isFolder = false;

  bool operator==(const AcousticModelEntry&) const = default;
};

// What the one walk of an acoustic model folder found: every entry below it, in the order of
// their paths, or the first shortcoming (then the entries are not all there, and not to be used).
// Both the completeness check and the check stamp's key (model_check_stamp.h) take the folder
// from here, so that neither sees an entry the other does not.
struct AcousticModelListing {
  std::vector<AcousticModelEntry> entries;
  std::optional<ModelShortcoming> shortcoming;
};

// Walks the acoustic model folder: every entry at any depth, names beginning with "." included
// (a folder of such a name is listed, not entered: the library opens none of them, and this
// program keeps files of its own there). Symbolic links are followed to what they lead to, and a
// link to a folder is not entered. Its shortcomings: an entry that is neither a regular file nor
// a folder, or a folder that stands where the library opens a file ("means", "feat.params",
// "feature_transform" and the other names of the folder's files), is a specialFile; more than
// kMaxAcousticModelEntries entries are tooManyEntries, the entries past it unexamined; a folder
// that cannot be read counts as missing. Never fails; nothing it examines is opened.
AcousticModelListing listAcousticModel(const std::string& folder);

// Nothing when the files make a complete model: an acoustic model directory whose "mdef" is a
// regular file beginning as a binary ("BMDF") or text ("0.3") model definition and which
// listAcousticModel finds no shortcoming in, and non-empty regular files for the dictionary and
// the language model. Otherwise the first shortcoming, in that order. Never fails: an unreadable
// piece counts as missing.
//
// The recognition library ends the process on a model definition it cannot parse, rather than
// failing the load, which is why the beginning of mdef is checked here.
std::optional<ModelShortcoming> findModelShortcoming(const ModelFiles& files);

// "acoustic model", "dictionary" and so on: the piece as a user would name it. The model
// definition is named "acoustic model" too, since it is the acoustic model that is wanting.
const char* modelPartName(ModelPart part);

}  // namespace quillmor_speech
