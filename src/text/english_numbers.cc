/*
 * Turns a sequence of recognized English words into number phrases, each giving its first word,
 * its word count and its written form in digits or symbols. englishNumbers walks the words once,
 * and at each position asks six readers (money, percentage, decimal, clock time, year, plain
 * cardinal or ordinal) for a reading, keeping the one that covers the most words. Every reader
 * builds on Reader, whose methods nest: belowHundred inside belowThousand inside cardinal, with
 * remainder and decimal on top. After the scan, numbers that touch one another or an "oh" stay
 * words, and numbers below ten are kept only when a joining word links them to a number written in
 * digits.
 */
#include "text/english_numbers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace quillmor_speech {

namespace {

// Word roles: unit is zero to nine, teen ten to nineteen, tens the multiples of ten from twenty,
// scale hundred and above; the readers decide what may follow a word by its kind.
enum class Kind { unit, teen, tens, scale };

struct NumberWord {
  long long value;
  Kind kind;
  bool ordinal;
};

struct NamedNumber {
  std::string_view word;
  NumberWord number;
};

// Looked up by exact, case-sensitive match in numberWord; an ordinal entry carries the value and
// kind of its cardinal, with ordinal set.
constexpr std::array<NamedNumber, 62> kNumberWords = {{
    {"zero", {0, Kind::unit, false}},
    {"one", {1, Kind::unit, false}},
    {"two", {2, Kind::unit, false}},
    {"three", {3, Kind::unit, false}},
    {"four", {4, Kind::unit, false}},
    {"five", {5, Kind::unit, false}},
    {"six", {6, Kind::unit, false}},
    {"seven", {7, Kind::unit, false}},
    {"eight", {8, Kind::unit, false}},
    {"nine", {9, Kind::unit, false}},
    {"ten", {10, Kind::teen, false}},
    {"eleven", {11, Kind::teen, false}},
    {"twelve", {12, Kind::teen, false}},
    {"thirteen", {13, Kind::teen, false}},
    {"fourteen", {14, Kind::teen, false}},
    {"fifteen", {15, Kind::teen, false}},
    {"sixteen", {16, Kind::teen, false}},
    {"seventeen", {17, Kind::teen, false}},
    {"eighteen", {18, Kind::teen, false}},
    {"nineteen", {19, Kind::teen, false}},
    {"twenty", {20, Kind::tens, false}},
    {"thirty", {30, Kind::tens, false}},
    {"forty", {40, Kind::tens, false}},
    {"fifty", {50, Kind::tens, false}},
    {"sixty", {60, Kind::tens, false}},
    {"seventy", {70, Kind::tens, false}},
    {"eighty", {80, Kind::tens, false}},
    {"ninety", {90, Kind::tens, false}},
    {"hundred", {100, Kind::scale, false}},
    {"thousand", {1000, Kind::scale, false}},
    {"million", {1000000, Kind::scale, false}},
    {"billion", {1000000000, Kind::scale, false}},
    {"first", {1, Kind::unit, true}},
    {"second", {2, Kind::unit, true}},
    {"third", {3, Kind::unit, true}},
    {"fourth", {4, Kind::unit, true}},
    {"fifth", {5, Kind::unit, true}},
    {"sixth", {6, Kind::unit, true}},
    {"seventh", {7, Kind::unit, true}},
    {"eighth", {8, Kind::unit, true}},
    {"ninth", {9, Kind::unit, true}},
    {"tenth", {10, Kind::teen, true}},
    {"eleventh", {11, Kind::teen, true}},
    {"twelfth", {12, Kind::teen, true}},
    {"thirteenth", {13, Kind::teen, true}},
    {"fourteenth", {14, Kind::teen, true}},
    {"fifteenth", {15, Kind::teen, true}},
    {"sixteenth", {16, Kind::teen, true}},
    {"seventeenth", {17, Kind::teen, true}},
    {"eighteenth", {18, Kind::teen, true}},
    {"nineteenth", {19, Kind::teen, true}},
    {"twentieth", {20, Kind::tens, true}},
    {"thirtieth", {30, Kind::tens, true}},
    {"fortieth", {40, Kind::tens, true}},
    {"fiftieth", {50, Kind::tens, true}},
    {"sixtieth", {60, Kind::tens, true}},
    {"seventieth", {70, Kind::tens, true}},
    {"eightieth", {80, Kind::tens, true}},
    {"ninetieth", {90, Kind::tens, true}},
    {"hundredth", {100, Kind::scale, true}},
    {"thousandth", {1000, Kind::scale, true}},
    {"millionth", {1000000, Kind::scale, true}},
}};

// Words that join two numbers of one range or choice ("five to thirty").
constexpr std::array<std::string_view, 4> kJoiners = {"to", "or", "and", "through"};
// Words before a time of day that make "three thirty" a clock time.
constexpr std::array<std::string_view, 9> kTimeCues = {"at",    "by",     "until", "till", "around",
                                                       "about", "before", "after", "from"};

// The classes a Candidate can have; englishNumbers passes money, percentage, decimal and time
// phrases with the last NumberPhrase field set.
enum class Class { money, percentage, decimal, time, year, ordinal, cardinal };

// A number read from the words [first, end).
struct Reading {
  // value is the number read; end is the index one past its last word.
  long long value = 0;
  std::size_t end = 0;
  bool ordinal = false;
  // A cardinal whose last word is "million" or "billion" (written "5 million"): that word.
  std::string_view scaleWord;
  // The count before scaleWord, such as 5 for "five million"; set only together with scaleWord.
  long long scaleCount = 0;
};

// Linear search over the table; a word not in it, such as "and" or "a", gives nothing.
std::optional<NumberWord> numberWord(std::string_view word) {
  for (const NamedNumber& named : kNumberWords) {
    if (word == named.word) return named.number;
  }
  return std::nullopt;
}

class Reader {
 public:
  explicit Reader(const std::vector<std::string>& words) : words_(words) {}

  std::optional<NumberWord> at(std::size_t i) const {
    if (i >= words_.size()) return std::nullopt;
    return numberWord(words_[i]);
  }

  bool is(std::size_t i, std::string_view word) const {
    return i < words_.size() && words_[i] == word;
  }

  // One to ninety-nine: "seven", "fifteen", "forty", "forty two", "twenty first".
  std::optional<Reading> belowHundred(std::size_t i) const {
    // A scale word cannot start a number here; "a hundred" and "a thousand" are handled by the
    // callers.
    const auto word = at(i);
    if (!word || word->kind == Kind::scale) return std::nullopt;
    // Only a cardinal tens word takes a unit after it: "forty two" gives 42 ending two words on,
    // "twenty first" gives 21 as an ordinal, while "fortieth two", "fifteen two" and "twenty zero"
    // stop after the first word.
    if (word->kind == Kind::tens && !word->ordinal) {
      const auto unit = at(i + 1);
      if (unit && unit->kind == Kind::unit && unit->value >= 1) {
        return Reading{word->value + unit->value, i + 2, unit->ordinal, {}, 0};
      }
    }
    return Reading{word->value, i + 1, word->ordinal, {}, 0};
  }

  // What may follow "hundred" or "thousand": "[and] one to ninety-nine".
  std::optional<Reading> remainder(std::size_t i) const {
    // "and" is optional, so "hundred and five" and "hundred five" both add 5; a rest of zero is
    // refused, so "hundred zero" keeps just the hundreds.
    std::optional<Reading> rest = belowHundred(is(i, "and") ? i + 1 : i);
    if (!rest || rest->value < 1) return std::nullopt;
    return rest;
  }

  // One to 999: "a hundred", "three hundred and five", "forty two".
  std::optional<Reading> belowThousand(std::size_t i) const {
    long long hundreds = 0;
    std::size_t next = 0;
    const auto scaleAfter = [&](std::size_t j) {
      const auto word = at(j);
      return word && word->kind == Kind::scale && word->value == 100;
    };
    // "a hundred" counts as one hundred; in both branches next points at the word "hundred".
    if (is(i, "a") && scaleAfter(i + 1)) {
      hundreds = 1;
      next = i + 1;
    } else {
      std::optional<Reading> head = belowHundred(i);
      // Without a following "hundred" the reading below a hundred is the whole result; it is also
      // returned as is when ordinal ("fifth hundred" ends at "fifth") or zero.
      if (!head || head->ordinal || !scaleAfter(head->end) || head->value < 1) return head;
      hundreds = head->value;
      next = head->end;
    }
    // "nineteen hundred" gives 19 × 100 = 1900; a "hundredth" ends the reading as an ordinal with
    // nothing added.
    Reading reading{hundreds * 100, next + 1, at(next)->ordinal, {}, 0};
    if (reading.ordinal) return reading;
    if (auto rest = remainder(reading.end)) {
      reading.value += rest->value;
      reading.end = rest->end;
      reading.ordinal = rest->ordinal;
    }
    return reading;
  }

  // Any cardinal or ordinal up to the billions: "two thousand and eight", "a thousand",
  // "forty thousand five hundred", "five million".
  std::optional<Reading> cardinal(std::size_t i) const {
    long long total = 0;
    long long lastScale = 0;  // none yet
    std::optional<Reading> group;
    // "a thousand" starts with a group of 1 whose end is the word "thousand", so the loop below
    // scales it.
    if (is(i, "a") && at(i + 1) && at(i + 1)->kind == Kind::scale && at(i + 1)->value == 1000) {
      group = Reading{1, i + 1, false, {}, 0};
    } else {
      group = belowThousand(i);
    }
    if (!group) return std::nullopt;
    while (true) {
      const auto scale = at(group->end);
      // Scales must be at least "thousand" and fall from left to right: "two million three
      // thousand" scales twice, while "two thousand three million" stops before "million" with
      // 2003.
      const bool scaled = !group->ordinal && scale && scale->kind == Kind::scale &&
                          scale->value >= 1000 && (lastScale == 0 || scale->value < lastScale) &&
                          group->value >= 1;
      if (!scaled) {
        return Reading{total + group->value, group->end, group->ordinal, {}, 0};
      }
      total += group->value * scale->value;
      lastScale = scale->value;
      const std::size_t after = group->end + 1;
      Reading reading{total, after, scale->ordinal, {}, 0};
      // Only when this is the first scale, so total is exactly group × scale ("five million",
      // 5,000,000), is the short form kept; any later addition returns a fresh Reading without it,
      // so "five million and three" is written "5,000,003".
      if (scale->value >= 1000000 && total == group->value * scale->value) {
        reading.scaleWord = words_[group->end];
        reading.scaleCount = group->value;
      }
      if (scale->ordinal) return reading;
      // "two thousand and eight": remainder takes the "and" itself, giving 2008; an "and" with no
      // number after it leaves the reading ending at the scale word.
      if (is(after, "and")) {
        if (auto rest = remainder(after)) {
          return Reading{total + rest->value, rest->end, rest->ordinal, {}, 0};
        }
        return reading;
      }
      // "forty thousand five hundred": total 40000, then group 500 is read, and the next pass,
      // finding no scale after it, returns 40500.
      std::optional<Reading> next = belowThousand(after);
      if (!next || next->value < 1) return reading;
      group = next;
    }
  }

  // A cardinal, then "point" and one digit word or more: "three point one four".
  std::optional<std::string> decimal(std::size_t i, std::size_t* end) const {
    std::optional<Reading> whole = cardinal(i);
    if (!whole || whole->ordinal || !is(whole->end, "point")) return std::nullopt;
    std::string digits;
    std::size_t j = whole->end + 1;
    // Each digit word after "point" is one digit, "oh" being zero; teens and tens end the run, so
    // "three point one four" is "3.14", its whole part without commas.
    for (;; ++j) {
      const auto word = at(j);
      if (is(j, "oh")) {
        digits += '0';
      } else if (word && word->kind == Kind::unit && !word->ordinal) {
        digits += static_cast<char>('0' + word->value);
      } else {
        break;
      }
    }
    if (digits.empty()) return std::nullopt;
    *end = j;
    return std::to_string(whole->value) + "." + digits;
  }

  std::size_t size() const { return words_.size(); }

 private:
  const std::vector<std::string>& words_;
};

// Values below 10000 stay bare ("2008"); from there a comma goes before every third digit counted
// from the right: 12345 has five digits, so one comma goes before index 2, giving "12,345".
std::string withCommas(long long value) {
  const std::string digits = std::to_string(value);
  if (value < 10000) return digits;
  std::string written;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) written += ',';
    written += digits[i];
  }
  return written;
}

// Eleven to thirteen in the last two digits take "th" ahead of the last-digit rule: 112 gives
// "112th", 22 gives "22nd".
std::string ordinalSuffix(long long value) {
  const long long lastTwo = value % 100;
  if (lastTwo >= 11 && lastTwo <= 13) return "th";
  switch (value % 10) {
    case 1:
      return "st";
    case 2:
      return "nd";
    case 3:
      return "rd";
    default:
      return "th";
  }
}

// One reading of the words from i, with the class it was read as.
struct Candidate {
  Class kind = Class::cardinal;
  std::size_t end = 0;
  std::string written;
  bool small = false;  // a cardinal or ordinal below ten: words unless in a number's company
};

// A cardinal or decimal, as written in money and percentages.
std::optional<std::pair<std::string, std::size_t>> amount(const Reader& reader, std::size_t i) {
  std::size_t end = 0;
  // The decimal reading is tried first, so "three point five" is not cut at "three".
  if (auto decimal = reader.decimal(i, &end)) return std::make_pair(*decimal, end);
  std::optional<Reading> whole = reader.cardinal(i);
  if (!whole || whole->ordinal) return std::nullopt;
  // "five million" is written "5 million" rather than "5,000,000".
  if (!whole->scaleWord.empty()) {
    return std::make_pair(std::to_string(whole->scaleCount) + " " + std::string(whole->scaleWord),
                          whole->end);
  }
  return std::make_pair(withCommas(whole->value), whole->end);
}

std::optional<Candidate> money(const Reader& reader, std::size_t i) {
  auto sum = amount(reader, i);
  if (!sum || !(reader.is(sum->second, "dollars") || reader.is(sum->second, "dollar"))) {
    return std::nullopt;
  }
  Candidate candidate{Class::money, sum->second + 1, "$" + sum->first, false};
  // Cents go only on a plain amount: one holding '.' (a decimal) or a space (the "5 million" form)
  // takes none.
  const bool whole = sum->first.find_first_of(". ") == std::string::npos;
  // The cents go through remainder, so "and" is optional and only one to ninety-nine counts: "five
  // dollars and three cents" gives "$5.03", the ".0" padding the single digit.
  if (auto cents = reader.remainder(candidate.end);
      whole && cents && !cents->ordinal &&
      (reader.is(cents->end, "cents") || reader.is(cents->end, "cent"))) {
    candidate.written += (cents->value < 10 ? ".0" : ".") + std::to_string(cents->value);
    candidate.end = cents->end + 1;
  }
  return candidate;
}

std::optional<Candidate> percentage(const Reader& reader, std::size_t i) {
  auto sum = amount(reader, i);
  if (!sum) return std::nullopt;
  if (reader.is(sum->second, "percent")) {
    return Candidate{Class::percentage, sum->second + 1, sum->first + "%", false};
  }
  if (reader.is(sum->second, "per") && reader.is(sum->second + 1, "cent")) {
    return Candidate{Class::percentage, sum->second + 2, sum->first + "%", false};
  }
  return std::nullopt;
}

std::optional<Candidate> decimal(const Reader& reader, std::size_t i) {
  std::size_t end = 0;
  auto written = reader.decimal(i, &end);
  if (!written) return std::nullopt;
  return Candidate{Class::decimal, end, *written, false};
}

// "a.m." and "p.m." as the recognizer spells them: one word, or "a m" as two.
std::size_t meridiem(const Reader& reader, std::size_t i, std::string* written) {
  // Returns how many words the suffix takes: one for "a.m." or "am", two for "a" then "m", zero
  // for none; *written is always the dotted form.
  for (const char* letter : {"a", "p"}) {
    const std::string dotted = std::string(letter) + ".m.";
    if (reader.is(i, dotted) || reader.is(i, std::string(letter) + "m")) {
      *written = dotted;
      return 1;
    }
    if (reader.is(i, letter) && reader.is(i + 1, "m")) {
      *written = dotted;
      return 2;
    }
  }
  return 0;
}

std::optional<Candidate> clockTime(const Reader& reader, const std::vector<std::string>& words,
                                   std::size_t i) {
  const auto hour = reader.at(i);
  if (!hour || hour->ordinal || hour->kind == Kind::scale || hour->value < 1 || hour->value > 12) {
    return std::nullopt;
  }
  std::string minutes;
  std::size_t end = i + 1;
  // "oh" with a unit from one to nine gives zero-padded minutes ("at three oh five" → "3:05");
  // "oh" with nothing fitting after it leaves no minutes and end at "oh".
  if (reader.is(end, "oh")) {
    const auto unit = reader.at(end + 1);
    if (unit && unit->kind == Kind::unit && !unit->ordinal && unit->value >= 1) {
      minutes = '0';
      minutes += std::to_string(unit->value);
      end += 2;
    }
  } else if (auto rest = reader.belowHundred(end);
             rest && !rest->ordinal && rest->value >= 10 && rest->value <= 59) {
    minutes = std::to_string(rest->value);
    end = rest->end;
  }
  std::string suffix;
  const std::size_t suffixWords = meridiem(reader, end, &suffix);
  const bool cue =
      i > 0 && std::find(kTimeCues.begin(), kTimeCues.end(), words[i - 1]) != kTimeCues.end();
  // A time needs a suffix, or minutes and a cue word just before the hour: "at three thirty" →
  // "3:30", "three pm" → "3 p.m.", but bare "three thirty" is no time.
  if (suffixWords == 0 && (minutes.empty() || !cue)) return std::nullopt;
  std::string written = std::to_string(hour->value);
  if (!minutes.empty()) written += ":" + minutes;
  if (suffixWords > 0) written += " " + suffix;
  return Candidate{Class::time, end + suffixWords, written, false};
}

std::optional<Candidate> year(const Reader& reader, std::size_t i) {
  const auto century = reader.at(i);
  // The first word is the century: a teen from thirteen to nineteen, or exactly "twenty".
  if (!century || century->ordinal || century->kind == Kind::scale || century->value < 13 ||
      century->value > 20 || (century->kind == Kind::tens && century->value != 20)) {
    return std::nullopt;
  }
  // "nineteen oh five" → "1905"; "oh" with no unit from one to nine after it is no year.
  if (reader.is(i + 1, "oh")) {
    const auto unit = reader.at(i + 2);
    if (!unit || unit->kind != Kind::unit || unit->ordinal || unit->value < 1) return std::nullopt;
    return Candidate{Class::year, i + 3, std::to_string(century->value * 100 + unit->value), false};
  }
  // The rest must be ten to ninety-nine: "nineteen eighty four" → 1984, "twenty ten" → 2010;
  // "nineteen hundred" fails here, since "hundred" starts no belowHundred, and is left to the
  // cardinal reader.
  auto rest = reader.belowHundred(i + 1);
  if (!rest || rest->ordinal || rest->value < 10) return std::nullopt;
  return Candidate{Class::year, rest->end, std::to_string(century->value * 100 + rest->value),
                   false};
}

std::optional<Candidate> cardinalOrOrdinal(const Reader& reader, std::size_t i) {
  auto reading = reader.cardinal(i);
  if (!reading) return std::nullopt;
  // Only this class sets small: readings below ten, such as "three" or "fifth".
  Candidate candidate{reading->ordinal ? Class::ordinal : Class::cardinal, reading->end, "",
                      reading->value < 10};
  if (reading->ordinal) {
    candidate.written = withCommas(reading->value) + ordinalSuffix(reading->value);
  } else if (!reading->scaleWord.empty()) {
    candidate.written = std::to_string(reading->scaleCount) + " " + std::string(reading->scaleWord);
  } else {
    candidate.written = withCommas(reading->value);
  }
  return candidate;
}

struct Found {
  NumberPhrase phrase;
  Class kind;
  bool small;
  // Set after the scan for numbers that stay as spoken.
  bool keepWords = false;
};

}  // namespace

bool joinsNumbers(std::string_view word) {
  return std::find(kJoiners.begin(), kJoiners.end(), word) != kJoiners.end();
}

// True for a cardinal tens word followed by a unit of one to nine, cardinal or ordinal: ("forty",
// "two") and ("twenty", "first") qualify, ("forty", "zero") and ("ten", "two") do not.
bool spelledWithHyphen(std::string_view tens, std::string_view unit) {
  const std::optional<NumberWord> first = numberWord(tens);
  const std::optional<NumberWord> second = numberWord(unit);
  return first && second && first->kind == Kind::tens && !first->ordinal &&
         second->kind == Kind::unit && second->value > 0;
}

std::vector<NumberPhrase> englishNumbers(const std::vector<std::string>& words) {
  const Reader reader(words);
  std::vector<Found> found;
  for (std::size_t i = 0; i < words.size();) {
    std::optional<Candidate> best;
    // Candidates are compared by end only, so among equal lengths the earlier in this list wins.
    for (auto candidate :
         {money(reader, i), percentage(reader, i), decimal(reader, i), clockTime(reader, words, i),
          year(reader, i), cardinalOrOrdinal(reader, i)}) {
      if (candidate && (!best || candidate->end > best->end)) best = candidate;
    }
    if (!best) {
      ++i;
      continue;
    }
    const bool symbols = best->kind == Class::money || best->kind == Class::percentage ||
                         best->kind == Class::decimal || best->kind == Class::time;
    found.push_back(
        Found{NumberPhrase{i, best->end - i, best->written, symbols}, best->kind, best->small});
    // The scan resumes after the chosen phrase, so phrases never overlap.
    i = best->end;
  }
  // Numbers one after the other that no rule joined are ambiguous: all stay words; so is a
  // number next to an "oh" that no rule took as a digit ("nineteen oh").
  for (Found& number : found) {
    const std::size_t end = number.phrase.first + number.phrase.count;
    // "nineteen oh" with no digit after "oh" fails the year reader, reads as 19 ending before
    // "oh", and is kept as words here.
    if ((number.phrase.first > 0 && words[number.phrase.first - 1] == "oh") ||
        reader.is(end, "oh")) {
      number.keepWords = true;
    }
  }
  for (std::size_t k = 0; k + 1 < found.size(); ++k) {
    // Phrases that meet end to start: "one two" reads as two cardinals, 1 and 2, and both stay
    // words.
    if (found[k].phrase.first + found[k].phrase.count == found[k + 1].phrase.first) {
      found[k].keepWords = true;
      found[k + 1].keepWords = true;
    }
  }
  // Only a number shown in digits and at least ten can keep a small number; small numbers never
  // keep each other.
  const auto inDigits = [&](const Found& other) { return !other.keepWords && !other.small; };
  std::vector<NumberPhrase> phrases;
  for (std::size_t k = 0; k < found.size(); ++k) {
    Found& number = found[k];
    if (number.keepWords) continue;
    // The neighbour must sit exactly one word away across a joiner: in "five to thirty", "thirty"
    // starts at end + 1 with "to" between, so "five" is written "5"; in "three or four" both are
    // small and stay words.
    if (number.small) {
      // A number's company: a number in digits, one joining word away.
      const auto joinedTo = [&](std::size_t joiner, std::size_t other) {
        return other < found.size() && joiner < words.size() && joinsNumbers(words[joiner]) &&
               inDigits(found[other]);
      };
      const std::size_t end = number.phrase.first + number.phrase.count;
      const bool before =
          k > 0 &&
          found[k - 1].phrase.first + found[k - 1].phrase.count + 1 == number.phrase.first &&
          joinedTo(number.phrase.first - 1, k - 1);
      const bool after =
          k + 1 < found.size() && found[k + 1].phrase.first == end + 1 && joinedTo(end, k + 1);
      if (!before && !after) continue;
    }
    phrases.push_back(number.phrase);
  }
  return phrases;
}

}  // namespace quillmor_speech
