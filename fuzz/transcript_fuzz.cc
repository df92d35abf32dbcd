// The transcript rules on arbitrary words: the input is split into words at spaces and line
// breaks, each word given a time from its bytes and a confidence; every locale's rules must
// write them without a crash, partial and final alike, and every run keeps a confidence among
// those of the words.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "text/transcript.h"

using namespace quillmor_speech;

namespace {

const WordCase& names() {
  static const WordCase list = WordCase::fromText("John\njohn\nLondon\nNASA\nMay\nmay\nthe\n");
  return list;
}

const ChineseSimplifier* simplifier() {
  static const std::optional<ChineseSimplifier> made = ChineseSimplifier::make();
  return made ? &*made : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<SpokenWord> words;
  double at = 0;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find_first_of(" \n", begin);
    if (end == std::string::npos) end = text.size();
    if (end > begin) {
      const auto first = static_cast<unsigned char>(text[begin]);
      const double pause = (first % 8) / 10.0;  // 0 to 0.7 s
      std::optional<double> confidence;
      if (first % 3 != 0) confidence = (first % 101) / 100.0;
      words.push_back(
          SpokenWord{text.substr(begin, end - begin), at + pause, at + pause + 0.2, confidence});
      at += pause + 0.2;
    }
    begin = end + 1;
  }
  WritingAids aids;
  aids.names = &names();
  aids.simplifier = simplifier();
  double least = 1, most = 0;
  for (const SpokenWord& word : words) {
    if (!word.confidence) continue;
    least = std::min(least, *word.confidence);
    most = std::max(most, *word.confidence);
  }
  for (const char* locale : {"en-US", "zh-CN", "zh-TW", "fr-FR"}) {
    for (const bool isFinal : {false, true}) {
      const std::vector<WrittenRun> runs = writeTranscript(words, locale, isFinal, aids);
      if (!words.empty() && runs.empty()) std::abort();  // words never vanish altogether
      for (const WrittenRun& run : runs) {
        if (run.text.empty()) std::abort();
        if (run.confidence && (*run.confidence < least - 1e-9 || *run.confidence > most + 1e-9)) {
          std::abort();
        }
      }
    }
  }
  return 0;
}
