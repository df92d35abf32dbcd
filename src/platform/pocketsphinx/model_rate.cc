#include "platform/pocketsphinx/model_rate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/base/file_descriptor.h"
#include "platform/base/posix_error.h"

namespace quillmor_speech {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words of an argument file, as the library splits them; nothing when one quotation is
// inside another, where the library reads none of the file.
std::optional<std::vector<std::string>> argumentWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  auto skipSeparators = [&] {
    while (at < text.size() && isSeparator(text[at])) ++at;
  };
  skipSeparators();
  while (at < text.size()) {
    // At the start of an argument's name, "#" comments out the rest of its line.
    if (words.size() % 2 == 0 && text[at] == '#') {
      while (at < text.size() && text[at] != '\n') ++at;
      skipSeparators();
      continue;
    }
    std::string word;
    char quote = 0;
    for (; at < text.size() && (quote != 0 || !isSeparator(text[at])); ++at) {
      const char c = text[at];
      if (c == '"' || c == '\'') {
        if (quote == c) {
          quote = 0;
          continue;
        }
        if (quote != 0) return std::nullopt;
        quote = c;
        continue;
      }
      word += c;
    }
    words.push_back(std::move(word));
    skipSeparators();
  }
  return words;
}

}  // namespace

std::string rateText(double rate) {
  if (std::isfinite(rate) && rate == std::floor(rate) && std::fabs(rate) < 1e15) {
    return std::to_string(static_cast<long long>(rate));
  }
  std::array<char, 64> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), rate);
  return error == std::errc() ? std::string(digits.data(), end) : std::string("?");
}

StatusOr<double> featureParametersSampleRate(std::string_view text) {
  const std::optional<std::vector<std::string>> split = argumentWords(text);
  if (!split) {
    return Status::error(
        "the acoustic model's feat.params cannot be read: it nests one quotation in another");
  }
  const std::vector<std::string>& words = *split;
  // A first word that is not an argument's name is skipped, as a program's name would be.
  const std::size_t first = !words.empty() && !words[0].starts_with('-') ? 1 : 0;
  const std::string* value = nullptr;
  for (std::size_t i = first; i + 1 < words.size(); i += 2) {
    if (words[i] == "-samprate") value = &words[i + 1];
  }
  if (value == nullptr) return kDefaultModelSampleRate;
  double rate = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  if (begin != end && *begin == '+') ++begin;
  const auto [stop, error] = std::from_chars(begin, end, rate);
  if (begin == end || error != std::errc() || stop != end) {
    // Quoted as far as it is printable ASCII: the file's bytes may be anything.
    std::string quoted = value->substr(0, 40);
    for (char& c : quoted) {
      if (c < 0x20 || c > 0x7e) c = '?';
    }
    return Status::error("the acoustic model's feat.params gives the sample rate \"" + quoted +
                         "\", which is not a number");
  }
  return rate;
}

StatusOr<double> acousticModelSampleRate(const std::string& acousticModel) {
  const std::string path = acousticModel + "/feat.params";
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) {
    // No file, or no folder: the library's default, and its load of the model says what is
    // missing.
    if (errno == ENOENT || errno == ENOTDIR) return kDefaultModelSampleRate;
    return posixError("the acoustic model's feat.params cannot be read", errno);
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    return posixError("the acoustic model's feat.params cannot be read", errno);
  }
  if (!S_ISREG(status.st_mode))
    return Status::error("the acoustic model's feat.params is not a file");
  if (static_cast<std::uint64_t>(status.st_size) > kMaxFeatureParametersBytes) {
    return Status::error("the acoustic model's feat.params is larger than " +
                         std::to_string(kMaxFeatureParametersBytes / 1024) + " KiB");
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return posixError("the acoustic model's feat.params cannot be read", errno);
    }
    text.append(buffer, static_cast<std::size_t>(got));
    // It grew while being read.
    if (text.size() > kMaxFeatureParametersBytes) {
      return Status::error("the acoustic model's feat.params is larger than " +
                           std::to_string(kMaxFeatureParametersBytes / 1024) + " KiB");
    }
  }
  return featureParametersSampleRate(text);
}

std::optional<std::string> sampleRateProblem(double rate) {
  if (rate >= kLowestModelSampleRate && rate <= kHighestModelSampleRate &&
      rate == std::floor(rate)) {
    return std::nullopt;
  }
  return "the acoustic model is for " + rateText(rate) +
         " Hz audio, and the speech recognizer takes models of a whole number of Hz from " +
         rateText(kLowestModelSampleRate) + " to " + rateText(kHighestModelSampleRate);
}

}  // namespace quillmor_speech
