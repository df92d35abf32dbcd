// What an engine's models are made of, in the engine's own words: the one thing the model store
// knows of an engine.
//
// The store, the catalogue, the manifest, the completeness check, the check stamp and an
// installation's steps read a model only through a ModelDescription: which parts a model has
// (folders and files, what a folder must hold, how a part's beginning is recognised), which
// search settings a catalogue entry may choose (the engine's option for each, and its bounds), and
// which models the operating system's packages install. The engine's room supplies its
// description; the program's entry installs it once, before anything looks a model up.
//
// Thread safety: installModelDescription is called once, before other threads start; after it,
// modelDescription may be read from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quillmor_speech {

// What a setting's value is: any number, a whole number, or a switch (1 on, 0 off). The values
// are part of a model's check stamp (model_check_stamp.h): do not renumber.
enum class SettingKind { number, whole, flag };

// One search setting of a model: the engine's option (as the engine's description names it) and
// its value.
struct SearchSetting {
  std::string option;
  double value = 0;
  SettingKind kind = SettingKind::number;

  bool operator==(const SearchSetting&) const = default;
};

// In the order of the description's settings, each option at most once.
using SearchSettings = std::vector<SearchSetting>;

// The paths of a model's parts (each the path of a folder or a file, as the description says),
// and its own search settings. A part fills the field its description names; a description need
// not use every field.
struct ModelFiles {
  std::string acousticModel;
  std::string dictionary;
  std::string languageModel;
  SearchSettings search;  // none for most models
};

// How a file's beginning is recognised: the file (relative to a folder part; empty for a file
// part, which is then the file itself) must begin with one of `accepted`. `what` names what it
// should be ("a model definition"), for messages.
struct LeadingBytes {
  std::string file;
  std::vector<std::string> accepted;
  std::string what;
};

// One part of a model.
struct ModelPartDescription {
  std::string key;                 // in a catalogue entry and a manifest ("acousticModel")
  std::string name;                // as a user would say it ("acoustic model")
  std::string ModelFiles::*path;   // the field of ModelFiles that holds its path
  bool isFolder = false;           // a folder, else a regular file that may not be empty
  std::vector<std::string> holds;  // a folder's files that must be there, not empty
  // The names, directly in a folder, of the files the engine opens there when they exist: a
  // folder standing at one would be opened as a file.
  std::vector<std::string> fileNames;
  std::optional<LeadingBytes> beginning;  // checked after `holds`, when given
};

// One setting a catalogue entry's "search" object may choose.
struct ModelSettingDescription {
  std::string name;    // in the "search" object ("maxActiveModels")
  std::string option;  // the engine's own option that it sets
  SettingKind kind = SettingKind::number;
  double least = 0;
  double most = 0;
};

// A model that the operating system's packages install.
struct SystemModel {
  std::string locale;  // canonical
  std::string root;
  ModelFiles parts;  // relative to root
};

struct ModelDescription {
  std::vector<ModelPartDescription> parts;  // in the order they are checked and reported
  std::vector<ModelSettingDescription> settings;
  std::vector<SystemModel> systemModels;
};

// Makes `description` the one the store reads for the rest of the process; it must outlive every
// use. Call once, before any model is looked up; a later call with the same description does
// nothing, and one with another description ends the process (two engines cannot share a store's
// reading).
void installModelDescription(const ModelDescription& description);

// The description installed. Ends the process, with a message on stderr, when none is: a program
// that looks a model up without naming its engine is built wrong.
const ModelDescription& modelDescription();

}  // namespace quillmor_speech
