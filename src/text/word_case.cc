/*
 * Loads a word list into one shared text buffer and two sorted indexes of (offset, length) pairs
 * into it: lines holding any ASCII capital, and lines holding none. load reads a regular file in
 * 64 KiB blocks under the byte cap and passes the text to fromText, which checks it, counts and
 * fills both indexes, then sorts them and drops duplicates. find binary-searches the capitalised
 * index without regard to ASCII case and then asks hasLowerCase about the lowered word;
 * hasLowerCase matches bytes exactly. The Data sits behind a shared_ptr to const, so copies of a
 * WordCase share one list and a default WordCase answers nothing.
 */
#include "text/word_case.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "text/spacing.h"

namespace quillmor_speech {

namespace {

// Offsets and lengths are stored as uint32_t and cast without checks in fromText; every offset is
// below the text size, which fromText keeps at or under kMaxWordListBytes.
static_assert(kMaxWordListBytes < UINT32_MAX, "a line's offset fits in 32 bits");

// ASCII only: bytes of 0x80 and above, such as those of multi-byte UTF-8 letters, pass unchanged
// and so compare by their bytes.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Picks a line's index; a line whose only capitals are outside ASCII counts as lower case.
bool hasCapitals(std::string_view line) {
  return std::any_of(line.begin(), line.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// -1, 0 or 1 as `a` in lower case sorts before, with or after `b` in lower case.
int compareLowered(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Compared as unsigned char, so bytes of 0x80 and above sort after ASCII, the same order
    // std::string_view's < gives.
    const auto x = static_cast<unsigned char>(lowered(a[i]));
    const auto y = static_cast<unsigned char>(lowered(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // Equal prefixes: the shorter sorts first, so "May" comes before "Mayo"; "PARIS" and "paris"
  // give 0.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Calls `each` with every non-empty line of the text ("\n" or "\r\n" ends one) and its offset.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
  for (std::size_t at = 0; at < text.size();) {
    // The offset passed to `each` is where the line starts, and its length leaves out any "\r".
    // For "a\r\n\nb": "a" at 0, the empty line skipped, then "b" at 4.
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) each(line, at);
    // Steps past the newline; when no newline ends the text, end is text.size() and the loop
    // stops.
    at = end + 1;
  }
}

}  // namespace

WordCase WordCase::load(const std::string& path) {
  // A regular file only: a pipe or a device could hold the reader forever.
  std::error_code error;
  // The error_code overloads report failure instead of throwing; is_regular_file follows symlinks.
  if (!std::filesystem::is_regular_file(path, error)) return WordCase();
  // If the size cannot be read, the check below is skipped and only the cap inside the read loop
  // limits the text.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size > kMaxWordListBytes) return WordCase();
  std::ifstream file(path, std::ios::binary);
  if (!file) return WordCase();
  std::string text;
  // The size read now, so that the text is not copied as it grows (it may have changed since).
  if (!error) text.reserve(static_cast<std::size_t>(size));
  std::vector<char> block(64 * 1024);
  while (file) {
    file.read(block.data(), static_cast<std::streamsize>(block.size()));
    text.append(block.data(), static_cast<std::size_t>(file.gcount()));
    // Stops reading as soon as the cap is passed, even if the file grew after its size was read.
    if (text.size() > kMaxWordListBytes) return WordCase();
  }
  // A read that ends at end of file sets only eofbit and failbit; badbit means the read itself
  // failed.
  if (file.bad()) return WordCase();
  return fromText(std::move(text));
}

WordCase WordCase::fromText(std::string text) {
  if (text.empty() || text.size() > kMaxWordListBytes || !isUtf8(text)) return WordCase();
  // The text is not changed after it moves into Data, so every offset and view taken below stays
  // valid.
  text.shrink_to_fit();
  auto data = std::make_shared<Data>();
  data->text = std::move(text);
  const std::string_view all = data->text;
  // Counted first, so that each index is allocated once at its size.
  std::size_t lowerCase = 0;
  std::size_t capitalised = 0;
  forEachLine(all, [&](std::string_view line, std::size_t) {
    ++(hasCapitals(line) ? capitalised : lowerCase);
  });
  // The cap counts every non-empty line, duplicates included.
  if (lowerCase + capitalised > kMaxWordListWords) return WordCase();
  data->lowerCase.reserve(lowerCase);
  data->capitalised.reserve(capitalised);
  forEachLine(all, [&](std::string_view line, std::size_t offset) {
    const Line entry{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(line.size())};
    (hasCapitals(line) ? data->capitalised : data->lowerCase).push_back(entry);
  });

  const Data& view = *data;
  // Byte order, which hasLowerCase's search relies on; unique then keeps one copy of each line.
  std::sort(data->lowerCase.begin(), data->lowerCase.end(),
            [&](Line a, Line b) { return view.line(a) < view.line(b); });
  data->lowerCase.erase(std::unique(data->lowerCase.begin(), data->lowerCase.end(),
                                    [&](Line a, Line b) { return view.line(a) == view.line(b); }),
                        data->lowerCase.end());
  // The first form listed of each word is kept: of equal words, the one earliest in the text.
  std::sort(data->capitalised.begin(), data->capitalised.end(), [&](Line a, Line b) {
    // std::sort is not stable, so the offset breaks ties and unique keeps the earliest form: "May"
    // at offset 10 beats "MAY" at 50.
    const int order = compareLowered(view.line(a), view.line(b));
    return order < 0 || (order == 0 && a.offset < b.offset);
  });
  data->capitalised.erase(
      std::unique(data->capitalised.begin(), data->capitalised.end(),
                  [&](Line a, Line b) { return compareLowered(view.line(a), view.line(b)) == 0; }),
      data->capitalised.end());
  // erase leaves capacity behind; heldBytes counts capacity, so it is released here.
  data->lowerCase.shrink_to_fit();
  data->capitalised.shrink_to_fit();
  WordCase words;
  words.data_ = std::move(data);
  return words;
}

std::optional<WordCase::Form> WordCase::find(std::string_view word) const {
  if (!data_) return std::nullopt;
  const Data& data = *data_;
  // Valid only because fromText sorted the capitalised index with the same compareLowered.
  const auto found = std::lower_bound(
      data.capitalised.begin(), data.capitalised.end(), word,
      [&](Line entry, std::string_view key) { return compareLowered(data.line(entry), key) < 0; });
  if (found == data.capitalised.end() || compareLowered(data.line(*found), word) != 0) {
    return std::nullopt;
  }
  // hasLowerCase matches exactly, hence the lowered word: find("nasa") gives "NASA", and
  // alsoLowerCase is true only if "nasa" itself is listed.
  return Form{std::string(data.line(*found)), hasLowerCase(lowerAscii(word))};
}

bool WordCase::hasLowerCase(std::string_view word) const {
  if (!data_) return false;
  const Data& data = *data_;
  // Byte comparison, matching the sort in fromText.
  const auto found =
      std::lower_bound(data.lowerCase.begin(), data.lowerCase.end(), word,
                       [&](Line entry, std::string_view key) { return data.line(entry) < key; });
  return found != data.lowerCase.end() && data.line(*found) == word;
}

std::size_t WordCase::heldBytes() const {
  // Capacities, not sizes: the memory actually reserved.
  if (!data_) return 0;
  return data_->text.capacity() +
         (data_->lowerCase.capacity() + data_->capitalised.capacity()) * sizeof(Line);
}

}  // namespace quillmor_speech
