#include "platform/pocketsphinx/model_description.h"

#include <utility>

namespace quillmor_speech {

namespace {

constexpr SettingKind kNumber = SettingKind::number;
constexpr SettingKind kWhole = SettingKind::whole;

ModelDescription describe() {
  ModelDescription description;
  ModelPartDescription acousticModel{
      "acousticModel", "acoustic model", &ModelFiles::acousticModel, true, {"mdef"}, {}, {}};
  // The names of the folder's files that the library opens when they are there.
  acousticModel.fileNames = {
      "mdef",    "means",     "variances",         "transition_matrices", "mixture_weights",
      "sendump", "noisedict", "feature_transform", "feat.params",         "senmgau"};
  // The library ends the process on a model definition it cannot parse, rather than failing the
  // load: it must begin as a binary or a text model definition does.
  acousticModel.beginning = LeadingBytes{"mdef", {"BMDF", "0.3"}, "a model definition"};
  description.parts = {
      std::move(acousticModel),
      {"dictionary", "dictionary", &ModelFiles::dictionary, false, {}, {}, {}},
      {"languageModel", "language model", &ModelFiles::languageModel, false, {}, {}, {}},
  };
  // Bounds: a model's settings may retune the recognizer's search or narrow it, never widen it
  // past the recognizer's own settings (its language weight, word insertion penalty, beams and
  // active models, pocketsphinx_engine.cc). Every setting that widens the search lets more words
  // end in each frame, and the search and the lattice the final words are read from grow with the
  // square of those: on 2 s of Mandarin, a language weight of 3 took 13 times the CPU of the
  // recognizer's 6.5, and one of 1 ran for minutes with its memory growing. Within these bounds
  // the widest search of an utterance of the longest kind (24 s) costs a few times its audio's
  // length in CPU, in the memory of an ordinary session.
  description.settings = {
      // Language weights of the live search and of the best path through its lattice.
      {"languageWeight", "-lw", kNumber, 6.5, 40},
      {"bestPathLanguageWeight", "-bestpathlw", kNumber, 1, 40},
      {"wordInsertionPenalty", "-wip", kNumber, 1e-20, 0.65},
      // Beams: the smaller, the wider (and slower) the search. The library's histogram pruning
      // divides the main beam into 256 bins of its scaled scores, and a beam above about 4e-12
      // leaves them no width (a division by zero in its search): 1e-15 keeps a margin.
      {"beam", "-beam", kNumber, 1e-48, 1e-15},
      {"wordBeam", "-wbeam", kNumber, 7e-29, 1e-5},
      {"phoneBeam", "-pbeam", kNumber, 1e-48, 1e-5},
      // The most models and word exits kept active in a frame.
      {"maxActiveModels", "-maxhmmpf", kWhole, 100, 3000},
      {"maxWordsPerFrame", "-maxwpf", kWhole, 1, 1000},
      // Acoustic scoring: the Gaussians scored per codebook, the frames of phone lookahead (0:
      // none), and scoring every n-th frame only (the others reuse its scores).
      {"gaussiansPerCodebook", "-topn", kWhole, 1, 16},
      {"lookaheadWindow", "-pl_window", kWhole, 0, 10},
      {"scoreDownsampling", "-ds", kWhole, 1, 4},
      // The library's flat search after the tree search, in the pass that gives the final words
      // (as its batch decoder runs by default); the live pass never runs it.
      {"flatSearch", "-fwdflat", SettingKind::flag, 0, 1},
  };
  description.systemModels = {
      {"en-US",
       "/usr/share/pocketsphinx/model/en-us",
       {"en-us", "cmudict-en-us.dict", "en-us.lm.bin", {}}},
  };
  return description;
}

}  // namespace

const ModelDescription& pocketSphinxModelDescription() {
  static const ModelDescription description = describe();
  return description;
}

const ModelPartDescription& acousticModelPart() {
  return pocketSphinxModelDescription().parts.front();
}

}  // namespace quillmor_speech
