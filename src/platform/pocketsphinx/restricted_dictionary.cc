/*
 * Builds the decoder's pronunciation dictionary cut down to the language model's words, kept as a
 * derived cached file. decoderDictionary returns an intact cached copy when there is one.
 * Otherwise it reads the model's unigrams and the full dictionary, keeps the entries whose word
 * the model knows, and writes them to the cache. Any step that fails or yields nothing falls back
 * to the full dictionary.
 */
#include "platform/pocketsphinx/restricted_dictionary.h"

#include <optional>
#include <sstream>
#include <utility>

#include "platform/base/regular_file.h"
#include "platform/models/dictionary_cache.h"
#include "platform/pocketsphinx/pocketsphinx_handles.h"

namespace quillmor_speech {

namespace {

// The words of the language model, or nothing when the library cannot read it.
std::optional<std::unordered_set<std::string>> languageModelWords(const std::string& path) {
  // A failure to set up log math or to read the model gives no vocabulary rather than an error, so
  // the caller keeps the full dictionary.
  LogmathHandle logmath(logmath_init(1.0001, 0, 0));
  if (!logmath) return std::nullopt;
  NgramModelHandle model(ngram_model_read(nullptr, path.c_str(), NGRAM_AUTO, logmath.get()));
  if (!model) return std::nullopt;
  // The first count is the number of unigrams, so ids 0 to unigrams-1 cover every word; an id with
  // no string is skipped.
  const std::uint32_t unigrams = ngram_model_get_counts(model.get())[0];
  std::unordered_set<std::string> words;
  words.reserve(unigrams);
  for (std::uint32_t id = 0; id < unigrams; ++id) {
    const char* word = ngram_word(model.get(), static_cast<std::int32_t>(id));
    if (word != nullptr) words.insert(word);
  }
  return words;
}

// The dictionary's text when it is a regular file of a plausible size (the whole CMU dictionary
// is 3.5 MB).
std::optional<std::string> fileText(const std::string& path) {
  // Reads at most 256 MiB (256 << 20 bytes); a larger file, or one that is not regular, gives
  // nothing.
  StatusOr<std::string> text = readRegularFile(path, std::size_t{256} << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The dictionary's word of one entry line: its first field without a "(N)" mark.
std::string entryWord(const std::string& line) {
  std::string word = line.substr(0, line.find_first_of(" \t"));
  // Other pronunciations are marked as in "read(2)": the last '(' is at index 4, so the word
  // becomes "read". The size check and open > 0 keep words such as "(x)" or "(ab)" whole.
  if (word.size() > 3 && word.back() == ')') {
    const std::size_t open = word.rfind('(');
    if (open != std::string::npos && open > 0) word.erase(open);
  }
  return word;
}

}  // namespace

std::string restrictedEntries(const std::string& dictionaryText,
                              const std::unordered_set<std::string>& vocabulary) {
  std::string entries;
  std::istringstream lines(dictionaryText);
  for (std::string line; std::getline(lines, line);) {
    // Blank lines and lines that start with ;; or ## are comments and are skipped.
    if (line.empty() || line.rfind(";;", 0) == 0 || line.rfind("##", 0) == 0) continue;
    if (vocabulary.count(entryWord(line)) != 0) entries += line + "\n";
  }
  return entries;
}

std::string decoderDictionary(const ModelFiles& files) {
  const std::optional<std::string> cached = derivedDictionaryPath(files);
  if (!cached) return files.dictionary;
  if (isDerivedDictionaryIntact(*cached)) return *cached;
  const std::optional<std::unordered_set<std::string>> vocabulary =
      languageModelWords(files.languageModel);
  const std::optional<std::string> text = fileText(files.dictionary);
  if (!vocabulary || !text) return files.dictionary;
  const std::string entries = restrictedEntries(*text, *vocabulary);
  if (entries.empty() || !writeDerivedDictionary(*cached, entries)) return files.dictionary;
  return *cached;
}

}  // namespace quillmor_speech
