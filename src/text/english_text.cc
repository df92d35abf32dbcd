#include "text/english_text.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "text/english_numbers.h"
#include "text/spacing.h"

namespace quillmor_speech {

namespace {

struct Title {
  std::string_view spoken;
  std::string_view written;
};
constexpr std::array<Title, 10> kTitles = {{{"mr", "Mr."},
                                            {"mr.", "Mr."},
                                            {"mrs", "Mrs."},
                                            {"mrs.", "Mrs."},
                                            {"ms", "Ms."},
                                            {"ms.", "Ms."},
                                            {"dr", "Dr."},
                                            {"dr.", "Dr."},
                                            {"st", "St."},
                                            {"st.", "St."}}};
// Spelled-out titles, abbreviated only before a name.
constexpr std::array<Title, 2> kSpokenTitles = {{{"mister", "Mr."}, {"missus", "Mrs."}}};

constexpr std::array<std::string_view, 5> kPronouns = {"i", "i'm", "i've", "i'll", "i'd"};

constexpr std::array<std::string_view, 34> kAuxiliaries = {
    "is",       "are",   "was",      "were",      "am",      "do",     "does",    "did",    "can",
    "could",    "will",  "would",    "shall",     "should",  "may",    "might",   "must",   "have",
    "has",      "isn't", "aren't",   "wasn't",    "weren't", "don't",  "doesn't", "didn't", "can't",
    "couldn't", "won't", "wouldn't", "shouldn't", "haven't", "hasn't", "mustn't"};
// Not "a": a final opening "is a" is most often the rest of a sentence ("...the question is a
// fair one").
constexpr std::array<std::string_view, 20> kSubjects = {
    "i",     "you",   "he",  "she", "it",   "we",  "they", "there", "this",  "that",
    "these", "those", "the", "my",  "your", "his", "her",  "our",   "their", "anyone"};
constexpr std::array<std::string_view, 9> kQuestionWords = {"what", "where", "when",  "why", "who",
                                                            "whom", "whose", "which", "how"};
constexpr std::array<std::string_view, 9> kQuestionOpenings = {
    "what's", "where's", "who's", "how's", "what're", "where're", "who're", "whose's", "why's"};
constexpr std::array<std::string_view, 8> kHowMuch = {"much", "many",  "long",  "far",
                                                      "old",  "often", "about", "come"};

// Words after which a clause does not end, so a pause after them is no comma.
constexpr std::array<std::string_view, 40> kNoCommaAfter = {
    "a",    "an",   "the",  "of",    "to", "in",   "on",    "at",    "by",   "for",
    "with", "from", "into", "and",   "or", "but",  "nor",   "my",    "your", "his",
    "her",  "its",  "our",  "their", "is", "are",  "was",   "were",  "be",   "been",
    "am",   "i",    "very", "than",  "as", "this", "these", "those", "mr.",  "mrs."};
// Words no sentence ends on: an article, "of", a conjunction, a possessive, a title. A sentence
// may end on a preposition ("where from"), an object pronoun ("ask her"), a verb ("as it is") or
// "this", which the list above has.
constexpr std::array<std::string_view, 20> kNoSentenceEndAfter = {
    "a",   "an",    "the", "of",   "and", "or",  "nor", "but",  "my",     "your",
    "our", "their", "its", "than", "mr",  "mr.", "mrs", "mrs.", "mister", "missus"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

void capitaliseFirst(std::string& text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
}

// "John", not "IN" or "US": the only capitalised forms a word gets from a name's company.
bool isTitleCase(const std::string& text) {
  return text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' &&
         std::none_of(text.begin() + 1, text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool isCapitalised(const std::string& text) {
  return !text.empty() && text[0] >= 'A' && text[0] <= 'Z';
}

// The words in lower case, the form the rules below read; returns them as spoken, for the
// question test.
std::vector<std::string> lowerCased(std::vector<WrittenWord>& words) {
  std::vector<std::string> spoken;
  for (WrittenWord& word : words) {
    word.text = lowerAscii(word.text);
    spoken.push_back(word.text);
  }
  return spoken;
}

// The first `count` words with each tens word and the unit after it joined by a hyphen, as a
// number is spelled: "twenty-five", "twenty-first".
void hyphenateTens(std::vector<WrittenWord>& words, std::size_t count) {
  for (std::size_t i = 0; i + 1 < count && i + 1 < words.size(); ++i) {
    if (!spelledWithHyphen(words[i].text, words[i + 1].text)) continue;
    words[i] = mergedWords(words, i, 2, words[i].text + "-" + words[i + 1].text);
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    --count;
  }
}

// The words with each number phrase written as one; a clause pause ends a phrase. A number that
// begins a sentence (`begins`: the words begin one) stays spelled out ("Ten of clubs."), unless it
// is written with symbols ("$5").
std::vector<WrittenWord> withNumbers(const std::vector<WrittenWord>& words, bool begins) {
  std::vector<NumberPhrase> phrases;
  for (std::size_t first = 0; first < words.size();) {
    std::size_t end = first + 1;
    while (end < words.size() && pauseBefore(words, end) < kClausePauseSeconds) ++end;
    std::vector<std::string> spoken;
    for (std::size_t i = first; i < end; ++i) spoken.push_back(words[i].text);
    for (NumberPhrase& phrase : englishNumbers(spoken)) {
      phrase.first += first;
      phrases.push_back(std::move(phrase));
    }
    first = end;
  }
  std::vector<WrittenWord> written;
  std::size_t next = 0;
  // The words at the start left spelled out: the number, and one that a range or choice joins to
  // it ("twenty to thirty").
  std::size_t spelled = 0;
  for (NumberPhrase& phrase : phrases) {
    const bool starts = begins && phrase.first == 0 && !phrase.symbols;
    const bool joined =
        spelled > 0 && phrase.first == spelled + 1 && joinsNumbers(words[spelled].text);
    if (starts || joined) {
      spelled = phrase.first + phrase.count;
      continue;
    }
    written.insert(written.end(), words.begin() + static_cast<std::ptrdiff_t>(next),
                   words.begin() + static_cast<std::ptrdiff_t>(phrase.first));
    written.push_back(mergedWords(words, phrase.first, phrase.count, std::move(phrase.written)));
    written.back().number = true;
    next = phrase.first + phrase.count;
  }
  written.insert(written.end(), words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
  hyphenateTens(written, spelled);
  return written;
}

// What a word is to the case rules, decided alone and then in its company.
enum class Role { word, title, spokenTitle, name, maybeName, unlisted };

// Case, alone: the pronoun I capitalised and a title written as one; a name the list has only
// with capitals written so, one it has both ways left to its company (maybeName), and a word the
// list lacks marked unlisted.
Role roleAlone(WrittenWord& word, const WordCase& names) {
  if (word.number) return Role::word;
  if (among(kPronouns, word.text)) {
    capitaliseFirst(word.text);
    return Role::word;
  }
  const auto title = std::find_if(kTitles.begin(), kTitles.end(),
                                  [&](const Title& t) { return t.spoken == word.text; });
  if (title != kTitles.end()) {
    word.text = title->written;
    return Role::title;
  }
  if (std::any_of(kSpokenTitles.begin(), kSpokenTitles.end(),
                  [&](const Title& t) { return t.spoken == word.text; })) {
    return Role::spokenTitle;
  }
  if (auto form = names.find(word.text)) {
    if (form->alsoLowerCase) return Role::maybeName;
    word.text = form->written;
    return Role::name;
  }
  const bool haveList = names.size() > 0;
  return haveList && !names.hasLowerCase(word.text) ? Role::unlisted : Role::word;
}

// Case, in company: a word the list has both ways is a name next to a title or a name (when the
// listed form is a name's), and a word the list lacks is one after a title or a name.
void namesInCompany(std::vector<WrittenWord>& words, std::vector<Role>& roles,
                    const WordCase& names) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    // A possessive name ("John's bill") is no name's company.
    const bool afterName =
        i > 0 && (roles[i - 1] == Role::title || roles[i - 1] == Role::spokenTitle ||
                  (roles[i - 1] == Role::name && !words[i - 1].text.ends_with("'s")));
    const bool beforeName = i + 1 < words.size() && roles[i + 1] == Role::name;
    if (roles[i] == Role::maybeName && (afterName || beforeName) &&
        isTitleCase(names.find(words[i].text)->written)) {
      words[i].text = names.find(words[i].text)->written;
      roles[i] = Role::name;
    } else if (roles[i] == Role::unlisted && afterName) {
      capitaliseFirst(words[i].text);
      roles[i] = Role::name;
    }
  }
}

// "mister" and "missus" abbreviated before a capitalised word: "Mr.", "Mrs.".
void abbreviateSpokenTitles(std::vector<WrittenWord>& words, std::vector<Role>& roles) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (roles[i] != Role::spokenTitle || !isCapitalised(words[i + 1].text)) continue;
    words[i].text = std::find_if(kSpokenTitles.begin(), kSpokenTitles.end(), [&](const Title& t) {
                      return t.spoken == words[i].text;
                    })->written;
    roles[i] = Role::title;
  }
}

// A comma at each clause pause, but after a title or a word that cannot end a clause.
void commasAtPauses(std::vector<WrittenWord>& words, const std::vector<Role>& roles) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    WrittenWord& before = words[i - 1];
    if (pauseBefore(words, i) < kClausePauseSeconds || !before.after.empty() ||
        roles[i - 1] == Role::title || among(kNoCommaAfter, lowerAscii(before.text))) {
      continue;
    }
    before.after.push_back(',');
  }
}

// The closing mark of a final that ends its sentence: "?" when the spoken words make a question,
// "." otherwise (none after a word that ends with its own period).
void closeFinal(std::vector<WrittenWord>& words, const std::vector<std::string>& spoken) {
  if (words.empty()) return;
  WrittenWord& last = words.back();
  if (isEnglishQuestion(spoken)) {
    last.after = "?";
  } else if (last.text.back() != '.') {
    last.after = ".";
  } else {
    last.after.clear();
  }
}

}  // namespace

bool isEnglishQuestion(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::string_view first = words[0];
  const std::string_view second = words.size() > 1 ? std::string_view(words[1]) : "";
  if (among(kQuestionOpenings, first)) return true;
  if (among(kAuxiliaries, first)) return among(kSubjects, second);
  if (first == "which") {
    // "which is" opens the rest of a sentence more often than a question: "which way is".
    return words.size() > 2 && among(kAuxiliaries, std::string_view(words[2]));
  }
  if (among(kQuestionWords, first)) {
    if (among(kAuxiliaries, second)) return true;
    if (first == "how" && among(kHowMuch, second)) return true;
    if (first == "what" && second == "about") return true;
    if (first == "why" && second == "not") return true;
  }
  return false;
}

bool englishSentenceMayEndAfter(const std::string& word) {
  return !among(kNoSentenceEndAfter, word);
}

void writeEnglish(std::vector<WrittenWord>& words, bool closes, const WordCase& names,
                  bool begins) {
  const std::vector<std::string> spoken = lowerCased(words);
  words = withNumbers(words, begins);
  std::vector<Role> roles;
  roles.reserve(words.size());
  for (WrittenWord& word : words) roles.push_back(roleAlone(word, names));
  namesInCompany(words, roles, names);
  abbreviateSpokenTitles(words, roles);
  if (begins && !words.empty()) capitaliseFirst(words[0].text);
  commasAtPauses(words, roles);
  if (closes) closeFinal(words, spoken);
}

}  // namespace quillmor_speech
