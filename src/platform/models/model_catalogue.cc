/*
 * Turns catalogue text into a map from canonical locale to entry, and finds which catalogue file
 * is in effect. loadCatalogue reads the first candidate path with anything at it and passes its
 * text to parseCatalogue. parseCatalogue checks the "models" object, canonicalises each key,
 * rejects a locale given twice, and builds each entry through parseEntry, which calls
 * parseDownload once per download. Every field is read through EntryReader, which keeps only the
 * first invalid field, so each level checks its reader once at the end. The first failure at any
 * level ends the whole parse, and its message names the origin, the model key, the download's
 * number and the field.
 */
#include "platform/models/model_catalogue.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/base/regular_file.h"
#include "platform/models/model_paths.h"
#include "platform/models/search_settings.h"

namespace quillmor_speech {

namespace {

using nlohmann::json;

// Reads the fields of one JSON object. The first invalid field is kept in `failure`; after it,
// reads give empty values, so a caller checks `failure` once when done.
struct EntryReader {
  const json& object;
  std::string context;
  Status failure;

  void invalid(const std::string& key, const std::string& what) {
    // Only the first problem is recorded, so a later invalid field never replaces the message a
    // user sees.
    if (failure.isOk()) failure = Status::error(context + ": \"" + key + "\" " + what);
  }
  bool has(const std::string& key) const { return object.contains(key); }
  std::string text(const std::string& key) {
    if (!has(key) || !object[key].is_string() || object[key].get<std::string>().empty()) {
      invalid(key, "must be a non-empty text");
      return {};
    }
    return object[key].get<std::string>();
  }
  std::string relativePath(const std::string& key) {
    std::string path = text(key);
    // The containment test runs only when the text itself was valid and no earlier field failed,
    // so a single message is reported.
    if (failure.isOk() && !isContainedRelativePath(path)) {
      invalid(key, "must be a relative path without \"..\"");
    }
    return path;
  }
  std::uint64_t count(const std::string& key) {
    if (!object[key].is_number_unsigned()) {
      invalid(key, "must be a whole number");
      return 0;
    }
    return object[key].get<std::uint64_t>();
  }
  // The field's value between 1 and `most`, or `fallback` when the field is absent.
  long bounded(const std::string& key, long fallback, long most) {
    // An absent field keeps the CatalogueEntry default that the caller passes in, such as 30 for
    // connectTimeoutSeconds.
    if (!has(key)) return fallback;
    std::uint64_t value = count(key);
    // Zero and anything above `most` are refused. For example, "lowSpeedLimit": 0 records "must be
    // between 1 and 104857600". The value is still returned, so the caller must check `failure`.
    if (failure.isOk() && (value == 0 || value > static_cast<std::uint64_t>(most))) {
      invalid(key, "must be between 1 and " + std::to_string(most));
    }
    return static_cast<long>(value);
  }
};

// A catalogue lists a few models in a few kilobytes; a larger file is not read.
constexpr std::size_t kMaxCatalogueBytes = std::size_t{1} << 20;

// The most seconds a transfer setting may name: one day.
constexpr long kMostSeconds = 86400;
// The highest low-speed limit, in bytes per second: 100 MiB/s, beyond which the limit would
// abort transfers over any ordinary link.
constexpr long kMostLowSpeedBytesPerSecond = 100L << 20;

// Lower-cases A to F. Any character that is not a hexadecimal digit, or any length other than 64,
// gives an empty string, which parseDownload treats as invalid.
std::string lowerHex(const std::string& text) {
  std::string lower;
  for (char c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
    lower += c;
  }
  return lower.size() == 64 ? lower : std::string();
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` with its %XX escapes decoded, or nothing when an escape is not two hexadecimal digits
// or decodes to NUL (which no path can hold).
std::optional<std::string> percentDecoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // An escape needs two characters after the '%'. For "a%2" (size 3), the '%' is at i = 1 and 1
    // + 2 >= 3, so nothing is returned.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]);
    const int low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits just consumed; the loop's own increment then moves past the escape.
    i += 2;
  }
  return decoded;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    // Only `text` is lower-cased, so `prefix` must already be lower case, as every caller's
    // literal is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

StatusOr<ModelDownload> parseDownload(const json& object, const std::string& context) {
  if (!object.is_object()) return Status::error(context + ": must be an object");
  EntryReader reader{object, context, {}};
  ModelDownload download;
  download.url = reader.text("url");
  // Only file: URLs are checked here; other schemes pass on as written.
  if (reader.failure.isOk() && isFileUrl(download.url) && !localPathOfFileUrl(download.url)) {
    reader.invalid("url",
                   "must be file:// and an absolute path, such as file:///srv/models/zh-cn.tar.gz "
                   "(a file of this machine, %XX escapes decoded)");
  }
  // An absent "format" means an archive, which needs no "path".
  std::string format = reader.has("format") ? reader.text("format") : "archive";
  if (format == "file") {
    download.isArchive = false;
    download.path = reader.relativePath("path");
  } else if (reader.failure.isOk() && format != "archive") {
    reader.invalid("format", "must be \"archive\" or \"file\"");
  }
  if (reader.has("size")) download.size = reader.count("size");
  if (reader.has("sha256")) {
    download.sha256 = lowerHex(reader.text("sha256"));
    if (download.sha256->empty()) reader.invalid("sha256", "must be 64 hexadecimal digits");
  }
  if (!reader.failure.isOk()) return reader.failure;
  return download;
}

StatusOr<CatalogueEntry> parseEntry(const json& object, const std::string& context) {
  if (!object.is_object()) return Status::error(context + ": must be an object");
  EntryReader reader{object, context, {}};
  CatalogueEntry entry;
  entry.name = reader.text("name");
  if (!reader.failure.isOk()) return reader.failure;
  // The downloads must be a non-empty array. An empty list is refused, because the entry would
  // otherwise have nothing to fetch.
  if (!reader.has("downloads") || !object["downloads"].is_array() || object["downloads"].empty()) {
    reader.invalid("downloads", "must be a non-empty list");
    return reader.failure;
  }
  for (std::size_t i = 0; i < object["downloads"].size(); ++i) {
    StatusOr<ModelDownload> download =
        parseDownload(object["downloads"][i], context + ", download " + std::to_string(i + 1));
    if (!download) return download.status();
    entry.downloads.push_back(std::move(*download));
  }
  const ModelDescription& description = modelDescription();
  for (const ModelPartDescription& part : description.parts) {
    // Each part the installed description names is required under its key, and is stored through
    // the part's member pointer into ModelFiles.
    entry.parts.*part.path = reader.relativePath(part.key);
  }
  entry.connectTimeoutSeconds =
      reader.bounded("connectTimeoutSeconds", entry.connectTimeoutSeconds, kMostSeconds);
  entry.lowSpeedLimit =
      reader.bounded("lowSpeedLimit", entry.lowSpeedLimit, kMostLowSpeedBytesPerSecond);
  entry.lowSpeedTimeSeconds =
      reader.bounded("lowSpeedTimeSeconds", entry.lowSpeedTimeSeconds, kMostSeconds);
  // "maxUnpackedBytes" has no range check, so any whole number is accepted, including 0.
  if (reader.has("maxUnpackedBytes")) entry.maxUnpackedBytes = reader.count("maxUnpackedBytes");
  if (!reader.failure.isOk()) return reader.failure;
  // The search settings are parsed only once every other field is valid, and they report their own
  // failures.
  if (reader.has("search")) {
    StatusOr<SearchSettings> search = parseSearchSettings(object["search"], context, description);
    if (!search) return search.status();
    entry.parts.search = std::move(*search);
  }
  return entry;
}

}  // namespace

bool isFileUrl(const std::string& url) { return startsWithIgnoringCase(url, "file:"); }

std::optional<std::string> localPathOfFileUrl(const std::string& url) {
  if (!startsWithIgnoringCase(url, "file://")) return std::nullopt;
  const std::size_t pathStart = url.find('/', 7);
  if (pathStart == std::string::npos) return std::nullopt;
  const std::string host = url.substr(7, pathStart - 7);
  // The size test makes "localhost" match exactly, in any case, rather than as a prefix of a
  // longer host.
  if (!host.empty() && !(host.size() == 9 && startsWithIgnoringCase(host, "localhost"))) {
    return std::nullopt;
  }
  // The decoded path keeps its leading '/', so the result is always absolute.
  return percentDecoded(url.substr(pathStart));
}

StatusOr<Catalogue> parseCatalogue(const std::string& text, const std::string& origin) {
  // Parsing without exceptions: invalid JSON yields a discarded value instead of throwing.
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return Status::error("catalogue " + origin + " is not valid JSON");
  if (!document.is_object() || !document.contains("models") || !document["models"].is_object()) {
    return Status::error("catalogue " + origin + " has no \"models\" object");
  }
  Catalogue catalogue;
  for (const auto& [key, value] : document["models"].items()) {
    std::string context = "catalogue " + origin + ", model \"" + key + "\"";
    std::optional<std::string> locale = canonicalLocale(key);
    if (!locale) return Status::error(context + ": not a locale identifier");
    // Two keys that canonicalise to the same locale are refused, rather than letting the later one
    // overwrite the earlier.
    if (catalogue.count(*locale)) return Status::error(context + ": locale listed twice");
    StatusOr<CatalogueEntry> entry = parseEntry(value, context);
    if (!entry) return entry.status();
    catalogue[*locale] = std::move(*entry);
  }
  return catalogue;
}

StatusOr<Catalogue> loadCatalogue() {
  for (const std::string& path : catalogueCandidates()) {
    // Only a path with nothing at it passes to the next candidate: anything else there (a
    // directory, a pipe, a device, a link loop, a link to nothing) is this catalogue, and it
    // cannot be read.
    StatusOr<std::string> text = readRegularFile(path, kMaxCatalogueBytes);
    // An absent-file failure can mean either nothing at the path or a symbolic link to nothing.
    // lstat tells them apart: nothing at all moves on to the next candidate, while a dangling link
    // becomes this catalogue's error.
    if (!text && isAbsentFile(text.status())) {
      struct stat link;
      if (lstat(path.c_str(), &link) != 0) continue;
      if (S_ISLNK(link.st_mode)) text = Status::error(path + " is a symbolic link to nothing");
    }
    if (!text) return text.status().withContext("cannot read the model catalogue");
    return parseCatalogue(*text, path);
  }
  // No candidate had anything at its path, so there is no catalogue and an empty map is returned,
  // not a failure.
  return Catalogue{};
}

}  // namespace quillmor_speech
