// What writing transcripts costs: loading the English word list (time and memory) and
// formatting finals of the bundled sample's length, English and Chinese, against joining the
// same words with spaces alone (the peer: what the text cost before the rules).
//
//   build/bench/text_bench [word list]   (default /usr/share/dict/american-english)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "text/transcript.h"

using namespace quillmor_speech;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the VmRSS line of /proc/self/status: substr(6) drops the "VmRSS:" tag and stol skips the
// spaces and stops at " kB", so the result is in kB; -1 if no such line is found.
long residentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The words 0.3 s each, with a pause of 0.4 s before the word at `pauseAt`.
std::vector<SpokenWord> wordsOf(const std::vector<std::string>& texts, std::size_t pauseAt) {
  std::vector<SpokenWord> words;
  double at = 0;
  // Each word takes 0.3 s at confidence 0.8; with pauseAt 22, word 22 starts at 22 × 0.3 + 0.4 =
  // 7.0 s and ends at 7.3 s.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const double pause = i == pauseAt ? 0.4 : 0.0;
    words.push_back(SpokenWord{texts[i], at + pause, at + pause + 0.3, 0.8});
    at += pause + 0.3;
  }
  return words;
}

template <typename Body>
double microsecondsPerCall(int calls, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) body();
  // Wall time of all the calls divided by their count, with no warm-up call, so a first slow call
  // is averaged in.
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : kEnglishWordListPath;
  // The resident change across the load is printed next to heldBytes, since it also counts
  // whatever else the load allocated or touched.
  const long before = residentKb();
  const auto start = Clock::now();
  const WordCase names = WordCase::load(path);
  const double loadMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf(
      "word list %s: %zu capitalised words, loaded in %.1f ms, %zu kB held, %ld kB resident\n",
      path.c_str(), names.size(), loadMs, names.heldBytes() / 1024, residentKb() - before);

  // The pause of 0.4 s falls before the second "in", at index 22.
  const std::vector<SpokenWord> english =
      wordsOf({"and",       "mr",       "john",     "dashwood", "had",    "then",  "leisure",
               "to",        "consider", "how",      "much",     "there",  "might", "be",
               "prudently", "in",       "his",      "power",    "to",     "do",    "for",
               "them",      "in",       "nineteen", "eighty",   "four",   "the",   "price",
               "was",       "twenty",   "five",     "dollars",  "and",    "fifty", "cents",
               "at",        "three",    "thirty",   "on",       "monday", "in",    "london"},
              22);
  // The pause of 0.4 s falls before 你, at index 11.
  const std::vector<SpokenWord> chinese =
      wordsOf({"百分之", "八十", "的", "人", "在", "二零零八年", "徵收", "了", "三点五", "吨",
               "粮食", "你", "知道", "吗"},
              11);
  WritingAids aids;
  aids.names = &names;
  const std::optional<ChineseSimplifier> simplifier = ChineseSimplifier::make();
  // Without a simplifier, the zh-CN runs are timed and written with a null aid.
  aids.simplifier = simplifier ? &*simplifier : nullptr;
  const int calls = 20000;
  // Every timed body adds its output size to sink, and the exit status depends on it, so no result
  // goes unused.
  std::size_t sink = 0;
  const double joined = microsecondsPerCall(calls, [&] {
    std::string text;
    for (const SpokenWord& word : english) text += (text.empty() ? "" : " ") + word.text;
    sink += text.size();
  });
  const double en = microsecondsPerCall(
      calls, [&] { sink += writeTranscript(english, "en-US", true, aids).size(); });
  const double zh = microsecondsPerCall(
      calls, [&] { sink += writeTranscript(chinese, "zh-CN", true, aids).size(); });
  // The printed texts come from one more call each, made after the timing.
  std::string text;
  for (const WrittenRun& run : writeTranscript(english, "en-US", true, aids)) text += run.text;
  std::printf("en-US final of %zu words: %.1f us (joining with spaces alone: %.1f us)\n  %s\n",
              english.size(), en, joined, text.c_str());
  text.clear();
  for (const WrittenRun& run : writeTranscript(chinese, "zh-CN", true, aids)) text += run.text;
  std::printf("zh-CN final of %zu words: %.1f us\n  %s\n", chinese.size(), zh, text.c_str());
  return sink == 0 ? 1 : 0;
}
