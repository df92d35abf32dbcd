#include "text/word_case.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "text/spacing.h"

namespace quillmor_speech {

WordCase WordCase::load(const std::string& path) {
  // A regular file only: a pipe or a device could hold the reader forever.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return WordCase();
  std::ifstream file(path, std::ios::binary);
  if (!file) return WordCase();
  std::string text;
  std::vector<char> block(64 * 1024);
  while (file) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    text.append(block.data(), static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxWordListBytes) return WordCase();
  }
  if (file.bad()) return WordCase();
  return fromText(std::move(text));
}

WordCase WordCase::fromText(std::string text) {
  if (text.empty() || text.size() > kMaxWordListBytes || !isUtf8(text)) return WordCase();
  auto data = std::make_shared<Data>();
  data->text = std::move(text);
  const std::string_view all = data->text;
  // Every capitalised line once more in lower case; the views into `lowered` are taken once it
  // has stopped growing.
  std::vector<std::pair<std::size_t, std::string_view>> capitalised;  // offset in lowered, line
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string lower = lowerAscii(line);
    if (lower == line) {
      data->lowerCase.push_back(line);
    } else {
      capitalised.emplace_back(data->lowered.size(), line);
      lengths.push_back(lower.size());
      data->lowered += lower;
    }
  }
  const std::string_view lowered = data->lowered;
  for (std::size_t i = 0; i < capitalised.size(); ++i) {
    data->capitalised.emplace_back(lowered.substr(capitalised[i].first, lengths[i]),
                                   capitalised[i].second);
  }
  std::sort(data->lowerCase.begin(), data->lowerCase.end());
  // The first form listed of each word is kept.
  std::stable_sort(data->capitalised.begin(), data->capitalised.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  data->capitalised.erase(
      std::unique(data->capitalised.begin(), data->capitalised.end(),
                  [](const auto& a, const auto& b) { return a.first == b.first; }),
      data->capitalised.end());
  WordCase words;
  words.data_ = std::move(data);
  return words;
}

std::optional<WordCase::Form> WordCase::find(std::string_view word) const {
  if (!data_) return std::nullopt;
  const std::string lower = lowerAscii(word);
  const auto& capitalised = data_->capitalised;
  const auto found =
      std::lower_bound(capitalised.begin(), capitalised.end(), std::string_view(lower),
                       [](const auto& entry, std::string_view key) { return entry.first < key; });
  if (found == capitalised.end() || found->first != lower) return std::nullopt;
  return Form{std::string(found->second), hasLowerCase(lower)};
}

bool WordCase::hasLowerCase(std::string_view word) const {
  if (!data_) return false;
  return std::binary_search(data_->lowerCase.begin(), data_->lowerCase.end(), word);
}

}  // namespace quillmor_speech
