// Hostile downloads through the real binary: serve installs a model for the test locale en-GB
// from a loopback server (tests/support/model_server.py), and every archive, catalogue entry or
// server that cannot give a model ends with the status line and one recognition_failed line,
// status 1, nothing on stderr, nothing outside run and nothing left in the store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "support/audio_fixtures.h"
#include "support/model_fixtures.h"
#include "support/serve_harness.h"

namespace quillmor_speech {
namespace {

namespace fs = std::filesystem;
using Kind = ArchiveItem::Kind;

const std::string kStatusLine = "{\"message\":\"正在下载 en-GB 语音模型…\",\"type\":\"status\"}";
const std::string kWhat = "the en-GB speech model quillmor-test-en-gb";

// A small stand-in model under "m/": enough for the installer's completeness check.
std::vector<ArchiveItem> smallModel() {
  return {{"m/", Kind::directory, {}},
          {"m/en-us/mdef", Kind::file, "0.3\n"},
          {"m/cmudict-en-us.dict", Kind::file, "hello HH AH L OW\n"},
          {"m/en-us.lm.bin", Kind::file, "lm\n"}};
}

std::set<std::string> listing(const std::string& directory) {
  std::set<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class HostileInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    servedDir_.emplace();
    served_ = servedDir_->path();
    server_.emplace(*served_);
  }
  static void TearDownTestSuite() {
    server_.reset();
    servedDir_.reset();
  }
  void SetUp() override {
    dataHome_ = dataHomeDir_.path();
    store_ = dataHome_ + "/quillmor-speech/models";
    fs::create_directories(store_);
  }

  // Runs serve for en-GB with a catalogue offering `downloads` (a JSON list) and the extra entry
  // fields, and checks what every refused installation gives the host: the status line, then
  // one recognition_failed line whose message is returned, status 1, no stderr, and a store
  // holding only the catalogue: no work folder, no lock file.
  std::string refusal(const std::string& downloads, const std::string& entryExtra = "",
                      RunOptions options = {}) {
    writeFileBytes(store_ + "/catalogue.json",
                   R"({"models":{"en-GB":{"name":"quillmor-test-en-gb","downloads":)" + downloads +
                       R"(,"acousticModel":"en-us","dictionary":"cmudict-en-us.dict",)"
                       R"("languageModel":"en-us.lm.bin")" +
                       entryExtra + "}}}");
    options.env.emplace_back("XDG_DATA_HOME", dataHome_);
    RunResult run =
        runBinary(QUILLMOR_BINARY, {"serve"}, startFrame({{"locale", "en-GB"}}), options);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.exitedNormally);
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = outputLines(run.out);
    EXPECT_EQ(lines.size(), 2u) << run.out;
    std::set<std::string> left = listing(store_);
    EXPECT_EQ(left, (std::set<std::string>{"catalogue.json"}));
    if (lines.size() != 2) return "(output: " + run.out + ")";
    EXPECT_EQ(lines[0], kStatusLine);
    nlohmann::json error = nlohmann::json::parse(lines[1], nullptr, false);
    EXPECT_EQ(error.value("code", ""), "recognition_failed") << lines[1];
    EXPECT_EQ(error.value("type", ""), "error") << lines[1];
    return error.value("message", "(no message: " + lines[1] + ")");
  }

  // A catalogue download of the served file `name` as an archive, with its size and SHA-256.
  std::string archiveAt(const std::string& name) const {
    const std::string path = *served_ + "/" + name;
    return R"([{"url":")" + server_->url("files", name) + R"(","size":)" +
           std::to_string(fs::file_size(path)) + R"(,"sha256":")" + sha256OfFile(path) + "\"}]";
  }

  static inline std::optional<TempDir> servedDir_;
  static inline std::optional<std::string> served_;
  const TempDir dataHomeDir_;
  static inline std::optional<ModelServer> server_;
  std::string dataHome_;
  std::string store_;
};

// A plain ustar archive of one file entry whose name is taken as raw bytes (libarchive's own
// writers refuse a name that is not text).
std::string ustarOfOneFile(const std::string& name, const std::string& contents,
                           std::optional<std::size_t> declared = std::nullopt) {
  std::string header(512, '\0');
  auto field = [&](std::size_t at, const std::string& text) {
    header.replace(at, text.size(), text);
  };
  auto octal = [](std::size_t value, int digits) {
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && value > 0; --i, value /= 8) {
      text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 8);
    }
    return text;
  };
  field(0, name);
  field(100, "0000644");
  field(108, "0000000");
  field(116, "0000000");
  field(124, octal(declared.value_or(contents.size()), 11));
  field(136, octal(0, 11));
  field(148, "        ");  // the checksum counts its own field as spaces
  field(156, "0");
  field(257, std::string("ustar\0"
                         "00",
                         8));
  std::size_t sum = 0;
  for (char c : header) sum += static_cast<unsigned char>(c);
  field(148, octal(sum, 6) + std::string("\0 ", 2));
  std::string data = contents + std::string((512 - contents.size() % 512) % 512, '\0');
  return header + data + std::string(1024, '\0');
}

TEST_F(HostileInstall, AnEntryNameThatIsNotUtf8IsQuotedWithReplacementCharacters) {
  writeFileBytes(*served_ + "/not-utf8.tar", ustarOfOneFile("m/../\xff\xfe", "x"));
  EXPECT_EQ(refusal(archiveAt("not-utf8.tar")),
            "cannot unpack " + kWhat + " from " + server_->url("files", "not-utf8.tar") +
                ": entry \"m/../\uFFFD\uFFFD\" leads outside the model directory");
}

// Bytes that start like lrzip, lzop and grzip files, whose decompression libarchive can only
// hand to the program of that name: none is run, whatever is first on PATH.
TEST_F(HostileInstall, CompressionThatNeedsAnOutsideProgramRunsNothing) {
  const std::string bin = dataHome_ + "/bin";
  fs::create_directories(bin);
  const std::vector<std::pair<std::string, std::string>> magics = {
      {"lrzip", std::string("LRZI\0\x06", 6)},
      {"lzop", std::string("\x89LZO\0\r\n\x1a\n", 9)},
      {"grzip", std::string("GRZipII\0\x02\x04:)", 12)}};
  for (const auto& [program, magic] : magics) {
    writeFileBytes(bin + "/" + program, "#!/bin/sh\ntouch " + bin + "/ran-" + program + "\n");
    fs::permissions(bin + "/" + program, fs::perms::owner_all);
  }
  RunOptions options;
  options.env = {{"PATH", bin + ":" + std::getenv("PATH")}};
  for (const auto& [program, magic] : magics) {
    writeFileBytes(*served_ + "/" + program + ".tar", magic + std::string(4096, '\x01'));
    EXPECT_EQ(refusal(archiveAt(program + ".tar"), "", options),
              "cannot unpack " + kWhat + " from " + server_->url("files", program + ".tar") +
                  ": Unrecognized archive format")
        << program;
    EXPECT_FALSE(fs::exists(bin + "/ran-" + program)) << program;
  }
}

// Plain http is taken only with the size and SHA-256 to check the download against: without
// either, nothing is requested.
TEST_F(HostileInstall, PlainHttpWithoutSizeAndChecksumIsRefusedBeforeAnyRequest) {
  writeTarGz(*served_ + "/http.tar.gz", smallModel());
  const std::string url = server_->url("files", "http.tar.gz");
  const std::string size = std::to_string(fs::file_size(*served_ + "/http.tar.gz"));
  const std::string sha256 = sha256OfFile(*served_ + "/http.tar.gz");
  for (const std::string& fields :
       {std::string(), R"(,"size":)" + size, R"(,"sha256":")" + sha256 + "\""}) {
    const std::size_t before = server_->requests().size();
    EXPECT_EQ(refusal(R"([{"url":")" + url + "\"" + fields + "}]"),
              "cannot install " + kWhat + ": " + url +
                  " is not an https URL, and the catalogue gives no \"size\" and \"sha256\" to "
                  "check its download against")
        << fields;
    EXPECT_EQ(server_->requests().size(), before) << fields;
  }
}

// A server that sends about 10 KB/s, above the low-speed limit of 1 byte/s over 1 s: a download
// of 150,000 bytes is given 1 s, then 50 KiB/s, 4 s in all, and is stopped there, part of the
// file still to come (the whole would take 15 s).
TEST_F(HostileInstall, ATricklingDownloadEndsAtItsDeadline) {
  std::string bytes(150000, '\0');
  unsigned state = 1;
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  writeFileBytes(*served_ + "/trickle.bin", bytes);
  const std::string url = server_->url("trickle", "trickle.bin");
  RunOptions options;
  options.timeoutSeconds = 60;  // catches a download left to run on without end
  const std::string message = refusal(R"([{"url":")" + url + R"(","size":150000,"sha256":")" +
                                          sha256OfFile(*served_ + "/trickle.bin") + R"("}])",
                                      R"(,"lowSpeedLimit":1,"lowSpeedTimeSeconds":1)", options);
  const std::string expected = "cannot download " + kWhat + " from " + url +
                               ": it did not end within 4 s, the time allowed for 150000 bytes "
                               "(1 s, then 50 KiB/s on average); ";
  const std::string arrived = " bytes had arrived";
  ASSERT_EQ(message.substr(0, expected.size()), expected);
  ASSERT_TRUE(message.ends_with(arrived)) << message;
  const std::string count =
      message.substr(expected.size(), message.size() - expected.size() - arrived.size());
  ASSERT_FALSE(count.empty()) << message;
  ASSERT_EQ(count.find_first_not_of("0123456789"), std::string::npos) << message;
  EXPECT_LT(std::stoul(count), bytes.size()) << message;  // stopped before the file's end
}

// A gzip archive whose own check fails is refused, though its tar reads whole: the trailer of
// each member (CRC-32, then length) is read and compared, a second member's after the tar's own
// end included.
TEST_F(HostileInstall, AGzipArchiveThatFailsItsOwnCheckIsRefused) {
  writeTarGz(*served_ + "/whole.tar.gz", smallModel());
  const std::string whole = readFileBytes(*served_ + "/whole.tar.gz");
  auto flipped = [&](std::size_t fromEnd) {
    std::string bytes = whole;
    bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x01);
    return bytes;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {flipped(8), "the gzip data is damaged: incorrect data check"},
      {flipped(1), "the gzip data is damaged: incorrect length check"},
      {whole + flipped(8), "the gzip data is damaged: incorrect data check"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "damaged-" + std::to_string(i) + ".tar.gz";
    writeFileBytes(*served_ + "/" + name, cases[i].first);
    EXPECT_EQ(refusal(archiveAt(name)), "cannot unpack " + kWhat + " from " +
                                            server_->url("files", name) + ": " + cases[i].second);
  }
}

// One byte of the language model flipped in a gzip archive that keeps the trailer of the intact
// archive: refused alone by its CRC-32, and refused wrapped once more in any compression, since a
// layer inside another is never read whole to its check; an intact archive compressed twice is
// refused the same way, before anything is unpacked.
TEST_F(HostileInstall, AnArchiveCompressedMoreThanOnceIsRefused) {
  std::vector<ArchiveItem> items = smallModel();
  const std::string intact = compressedBytes(tarBytes(items), "gzip");
  items.back().contents[0] = static_cast<char>(items.back().contents[0] ^ 0x01);
  const std::string flippedData = compressedBytes(tarBytes(items), "gzip");
  const std::string damaged =
      flippedData.substr(0, flippedData.size() - 8) + intact.substr(intact.size() - 8);
  const std::string twice = ": it is compressed more than once (";
  const std::string once = "), and a model download is compressed once at most";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"alone.tar.gz", damaged, ": the gzip data is damaged: incorrect data check"},
      {"damaged.tar.gz.gz", compressedBytes(damaged, "gzip"), twice + "gzip inside gzip" + once},
      {"damaged.tar.gz.bz2", compressedBytes(damaged, "bzip2"), twice + "gzip inside bzip2" + once},
      {"damaged.tar.gz.xz", compressedBytes(damaged, "xz"), twice + "gzip inside xz" + once},
      {"damaged.tar.gz.zst", compressedBytes(damaged, "zstd"), twice + "gzip inside zstd" + once},
      {"intact.tar.gz.xz", compressedBytes(intact, "xz"), twice + "gzip inside xz" + once},
      {"intact.tar.gz.gz.xz", compressedBytes(compressedBytes(intact, "gzip"), "xz"),
       twice + "gzip inside gzip inside xz" + once},
  };
  for (const auto& [name, bytes, refused] : cases) {
    writeFileBytes(*served_ + "/" + name, bytes);
    EXPECT_EQ(refusal(archiveAt(name)),
              "cannot unpack " + kWhat + " from " + server_->url("files", name) + refused)
        << name;
  }
}

// A zstd frame of `content` (under 256 bytes) in one raw block, ending in a content checksum
// that does not match it.
std::string zstdFrameWithAWrongChecksum(const std::string& content) {
  std::string frame("\x28\xb5\x2f\xfd", 4);
  frame += '\x24';  // one-byte content size, a single segment, a content checksum
  frame += static_cast<char>(content.size());
  const std::size_t header = 1 + (content.size() << 3);  // the last block, raw
  frame += static_cast<char>(header & 0xff);
  frame += static_cast<char>((header >> 8) & 0xff);
  frame += static_cast<char>((header >> 16) & 0xff);
  return frame + content + std::string(4, '\0');
}

// An archive compressed once is read to the end of its compressed stream against that
// format's own check, beyond the archive's end too: a damaged or cut stream after the archive is
// refused, and nothing is installed. The archive is followed by 1 MiB of zeros, as a tar may
// be, so that the damage lies beyond what reading the archive decompresses.
TEST_F(HostileInstall, EachCompressionIsCheckedToItsEnd) {
  const std::string tar = tarBytes(smallModel()) + std::string(1 << 20, '\0');
  const std::string padding(200, 'p');
  auto flipped = [](std::string bytes) {
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    return bytes;
  };
  auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 4); };
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"flipped.tar.bz2", "bzip2", flipped(compressedBytes(padding, "bzip2"))},
      {"cut.tar.bz2", "bzip2", cut(compressedBytes(padding, "bzip2"))},
      {"flipped.tar.xz", "xz", flipped(compressedBytes(padding, "xz"))},
      {"cut.tar.xz", "xz", cut(compressedBytes(padding, "xz"))},
      {"checksum.tar.zst", "zstd", zstdFrameWithAWrongChecksum(padding)},
      {"cut.tar.zst", "zstd", cut(compressedBytes(padding, "zstd"))},
  };
  for (const auto& [name, compression, after] : cases) {
    writeFileBytes(*served_ + "/" + name, compressedBytes(tar, compression) + after);
    const std::string expected = "cannot unpack " + kWhat + " from " + server_->url("files", name) +
                                 ": the " + compression + " data is damaged: ";
    const std::string message = refusal(archiveAt(name));
    EXPECT_EQ(message.substr(0, expected.size()), expected) << name << ": " << message;
  }
  // A "file" download is decompressed whole, to its end, as it is stored.
  const std::string lm = *served_ + "/lm.xz";
  writeFileBytes(lm, compressedBytes("lm\n", "xz") + flipped(compressedBytes(padding, "xz")));
  const std::string url = server_->url("files", "lm.xz");
  const std::string message =
      refusal(R"([{"url":")" + url + R"(","format":"file","path":"m/en-us.lm.bin","size":)" +
              std::to_string(fs::file_size(lm)) + R"(,"sha256":")" + sha256OfFile(lm) + "\"}]");
  EXPECT_TRUE(message.starts_with("cannot unpack " + kWhat + " from " + url + ": ")) << message;
  EXPECT_NE(message.find("Lzma library error"), std::string::npos) << message;
}

// A file: source is only ever a regular file: a named pipe without a writer, a device (or a
// link to one) and a folder are refused at once, never waited on nor read without end.
TEST_F(HostileInstall, AFileSourceThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string local = dataHome_ + "/local";
  fs::create_directories(local + "/folder");
  ASSERT_EQ(mkfifo((local + "/pipe").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", local + "/zero");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {local + "/pipe", local + "/pipe is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {local + "/zero", local + "/zero is not a regular file"},
      {local + "/folder", local + "/folder is not a regular file"},
      {local + "/none.tar.gz", "cannot open " + local + "/none.tar.gz: No such file or directory"},
  };
  RunOptions options;
  options.timeoutSeconds = 60;
  for (const auto& [path, refused] : cases) {
    const std::string url = "file://" + path;
    EXPECT_EQ(
        refusal(R"([{"url":")" + url + R"(","size":100,"sha256":")" + std::string(64, '0') + "\"}]",
                "", options),
        "cannot download " + kWhat + " from " + url + ": " + refused)
        << path;
  }
}

// Unpacking stops at the cap on what the downloads unpack to as soon as an entry's header
// declares more than is left of it, before its data is read (here the data is not even there),
// and otherwise as soon as what is written passes it (a compressed file without a declared
// size). Nothing is left in the store.
TEST_F(HostileInstall, UnpackingStopsAsSoonAsTheCapIsPassed) {
  const std::string cap = R"(,"maxUnpackedBytes":1048576)";
  const std::string refused = ": it unpacks to more than 1048576 bytes";
  writeFileBytes(*served_ + "/declared.tar",
                 ustarOfOneFile("m/en-us.lm.bin", std::string(10000, 'x'), std::size_t{3} << 20)
                     .substr(0, 512 + 10000));
  EXPECT_EQ(refusal(archiveAt("declared.tar"), cap),
            "cannot unpack " + kWhat + " from " + server_->url("files", "declared.tar") + refused);

  const std::string bomb = *served_ + "/zeros.gz";
  ASSERT_EQ(std::system(("head -c 3145728 /dev/zero | gzip -c > " + bomb).c_str()), 0);
  const std::string url = server_->url("files", "zeros.gz");
  EXPECT_EQ(refusal(R"([{"url":")" + url + R"(","format":"file","path":"m/en-us.lm.bin","size":)" +
                        std::to_string(fs::file_size(bomb)) + R"(,"sha256":")" +
                        sha256OfFile(bomb) + R"("}])",
                    cap),
            "cannot unpack " + kWhat + " from " + url + refused);
}

// A model of a few files beside thousands of empty directories.
TEST_F(HostileInstall, AnArchiveOfMoreThan4096EntriesIsRefused) {
  std::vector<ArchiveItem> items = smallModel();
  for (int i = 0; i < 5000; ++i)
    items.push_back({"m/x" + std::to_string(i) + "/", Kind::directory, ""});
  writeTarGz(*served_ + "/entries.tar.gz", items);
  EXPECT_EQ(refusal(archiveAt("entries.tar.gz")), "cannot unpack " + kWhat + " from " +
                                                      server_->url("files", "entries.tar.gz") +
                                                      ": it holds more than 4096 entries");
}

// Unpacked files are synced only once the model is kept, each once: refusing an archive of
// thousands of small files at the entry cap syncs nothing, and the model that installs is synced
// a file (or folder) at a time, once.
TEST_F(HostileInstall, OnlyWhatIsKeptIsSyncedOnce) {
  if (kSanitizedBuild) GTEST_SKIP() << "the sanitizer runtime must come first: nothing preloaded";
  std::vector<ArchiveItem> items = smallModel();
  for (int i = 0; i < 5000; ++i) items.push_back({"m/f" + std::to_string(i), Kind::file, "x"});
  writeTarGz(*served_ + "/files.tar.gz", items);
  const std::string log = dataHome_ + "/fsync.log";
  RunOptions options;
  options.env = {{"LD_PRELOAD", QUILLMOR_FSYNC_COUNTER}, {"QUILLMOR_FSYNC_LOG", log}};
  EXPECT_EQ(refusal(archiveAt("files.tar.gz"), "", options),
            "cannot unpack " + kWhat + " from " + server_->url("files", "files.tar.gz") +
                ": it holds more than 4096 entries");
  EXPECT_FALSE(fs::exists(log)) << readFileBytes(log).size() << " fsync calls";

  const std::string top = "cmusphinx-zh-cn-5.2/";
  const std::vector<ArchiveItem> model = chineseTestModelItems(top);
  writeTarGz(*served_ + "/kept.tar.gz", model);
  writeFileBytes(store_ + "/catalogue.json",
                 R"({"models":{"zh-CN":{"name":"cmusphinx-zh-cn-5.2","downloads":)" +
                     archiveAt("kept.tar.gz") + "," + chineseTestModelParts(top) + "}}}");
  options.env.emplace_back("XDG_DATA_HOME", dataHome_);
  const RunResult run = runBinary(QUILLMOR_BINARY, {"serve"},
                                  startFrame({{"locale", "zh-CN"}}) + frameBytes(3), options);
  expectEndedByItself(run, 0);
  // Beside the archive's files and folders, a few: the model's own folder, its manifest, its
  // stamp (written whole, then synced with the rest), the store's folder, and the dictionary the
  // session derives.
  EXPECT_LE(readFileBytes(log).size(), model.size() + 8);
  EXPECT_GE(readFileBytes(log).size(), model.size());
}

std::vector<ArchiveItem> replacing(std::vector<ArchiveItem> items, const std::string& name,
                                   const std::string& contents) {
  for (ArchiveItem& item : items) {
    if (item.name == name) item.contents = contents;
  }
  return items;
}

// Debian's feat.params with one setting given another value ("-cmn none").
std::string withParam(const std::string& setting) {
  std::string params = readFileBytes("/usr/share/pocketsphinx/model/en-us/en-us/feat.params");
  const std::string option = setting.substr(0, setting.find(' ') + 1);
  const std::size_t at = params.find(option);
  if (at == std::string::npos) return params + setting + "\n";
  return params.replace(at, params.find('\n', at) - at, setting);
}

const std::string kNoCmn =
    "the acoustic model's feat.params sets -cmn none: the speech recognizer normalises each "
    "utterance by its cepstral mean, and takes only models that do (-cmn batch or live)";
const std::string kVarnorm =
    "the acoustic model's feat.params sets -varnorm yes: the speech library cannot normalise the "
    "variance of live audio";

// Models shaped like the published zh-CN archive that pass the completeness check and yet do
// not load: the library crashes on a binary mdef cut short, ends the process on a text mdef of
// a bare header, and refuses a language model that is neither text nor its binary format. Each
// ends with the status line and one recognition_failed line naming the part, status 1; nothing
// is left in the store, and probe still offers zh-CN for download. The same model whole
// installs, stamped as checked.
TEST_F(HostileInstall, AModelThatDoesNotLoadIsRefusedAndNothingIsInstalled) {
  const std::string top = "cmusphinx-zh-cn-5.2/";
  const std::string mdef = readFileBytes("/usr/share/pocketsphinx/model/en-us/en-us/mdef");
  const std::string crashed = "the speech library crashed on it (SIGSEGV)";
  const std::string mdefItem = top + "zh_cn.cd_cont_5000/mdef";
  const std::string paramsItem = top + "zh_cn.cd_cont_5000/feat.params";
  struct Case {
    std::string name;
    std::vector<ArchiveItem> items;
    std::string message;  // empty: installed
  };
  const std::vector<Case> cases = {
      {"cut-mdef", replacing(chineseTestModelItems(top), mdefItem, mdef.substr(0, 2000)),
       "the acoustic model does not load: " + crashed},
      {"text-mdef", replacing(chineseTestModelItems(top), mdefItem, "0.3\n"),
       "the acoustic model does not load: the speech library stopped on a fatal error: "
       "Incomplete header"},
      {"garbage-lm", replacing(chineseTestModelItems(top), top + "zh_cn.lm.bin", "garbage\n"),
       "the language model does not load: Wrong magic header size number 67617262: zh_cn.lm.bin "
       "is not a dump file"},
      // Loaded whole, but no session could decode with them: the check decodes as one does.
      {"no-cmn", replacing(chineseTestModelItems(top), paramsItem, withParam("-cmn none")), kNoCmn},
      {"varnorm", replacing(chineseTestModelItems(top), paramsItem, withParam("-varnorm yes")),
       kVarnorm},
      {"whole", chineseTestModelItems(top), ""},
  };
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", dataHome_}};
  for (const Case& c : cases) {
    writeTarGz(*served_ + "/" + c.name + ".tar.gz", c.items);
    writeFileBytes(store_ + "/catalogue.json",
                   R"({"models":{"zh-CN":{"name":"cmusphinx-zh-cn-5.2","downloads":)" +
                       archiveAt(c.name + ".tar.gz") + "," + chineseTestModelParts(top) + "}}}");
    const RunResult run = runBinary(QUILLMOR_BINARY, {"serve"},
                                    startFrame({{"locale", "zh-CN"}}) + frameBytes(3), options);
    expectEndedByItself(run, c.message.empty() ? 0 : 1);
    const std::string last = c.message.empty()
                                 ? "{\"type\":\"done\"}"
                                 : nlohmann::json({{"code", "recognition_failed"},
                                                   {"message",
                                                    "cannot install the zh-CN speech model "
                                                    "cmusphinx-zh-cn-5.2: " +
                                                        c.message},
                                                   {"type", "error"}})
                                       .dump();
    EXPECT_EQ(outputLines(run.out),
              (std::vector<std::string>{
                  "{\"message\":\"正在下载 zh-CN 语音模型…\",\"type\":\"status\"}", last}))
        << c.name;
    std::set<std::string> left = listing(store_);
    const std::set<std::string> expected = c.message.empty()
                                               ? std::set<std::string>{"catalogue.json", "zh-CN"}
                                               : std::set<std::string>{"catalogue.json"};
    EXPECT_EQ(left, expected) << c.name;
    const RunResult probe = runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
    EXPECT_EQ(nlohmann::json::parse(probe.out, nullptr, false)["locales"].value("zh-CN", ""),
              c.message.empty() ? "installed" : "downloadable")
        << c.name << ": " << probe.out;
  }
  EXPECT_TRUE(
      readFileBytes(store_ + "/zh-CN/.quillmor-model-check").starts_with("quillmor-model-check "));
}

// A store model that passed its check and was stamped, then damaged in place with its files'
// sizes and times kept: its stamp no longer matches, so it is neither reported installed nor
// loaded (the library would crash on it): probe offers it for download again, a session that
// may not install says it is not installed, and one that may installs it afresh.
TEST_F(HostileInstall, AStampedModelDamagedInPlaceIsNeitherReportedNorLoaded) {
  const std::string top = "cmusphinx-zh-cn-5.2/";
  writeTarGz(*served_ + "/stamped.tar.gz", chineseTestModelItems(top));
  writeFileBytes(store_ + "/catalogue.json",
                 R"({"models":{"zh-CN":{"name":"cmusphinx-zh-cn-5.2","downloads":)" +
                     archiveAt("stamped.tar.gz") + "," + chineseTestModelParts(top) + "}}}");
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", dataHome_}};
  const std::string status = "{\"message\":\"正在下载 zh-CN 语音模型…\",\"type\":\"status\"}";
  auto serveZh = [&](bool install) {
    return runBinary(QUILLMOR_BINARY, {"serve"},
                     startFrame({{"locale", "zh-CN"}, {"install", install}}) + frameBytes(3),
                     options);
  };
  auto probeZh = [&] {
    const RunResult probe = runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
    expectEndedByItself(probe, 0);
    return nlohmann::json::parse(probe.out, nullptr, false)["locales"].value("zh-CN", "");
  };
  RunResult installed = serveZh(true);
  expectEndedByItself(installed, 0);
  EXPECT_EQ(outputLines(installed.out), (std::vector<std::string>{status, "{\"type\":\"done\"}"}));
  EXPECT_EQ(probeZh(), "installed");

  const std::string mdef = store_ + "/zh-CN/" + top + "zh_cn.cd_cont_5000/mdef";
  const fs::file_time_type time = fs::last_write_time(mdef);
  std::string bytes = readFileBytes(mdef);
  ASSERT_GT(bytes.size(), 4000u);
  for (std::size_t i = 1000; i < 3000; ++i) bytes[i] = '\xff';
  writeFileBytes(mdef, bytes);
  fs::last_write_time(mdef, time);

  EXPECT_EQ(probeZh(), "downloadable");
  const RunResult refused = serveZh(false);
  expectEndedByItself(refused, 1);
  EXPECT_EQ(refused.out,
            "{\"code\":\"locale_not_installed\",\"message\":\"zh-CN 语言包还没装\",\"type\":"
            "\"error\"}\n");
  const RunResult again = serveZh(true);
  expectEndedByItself(again, 0);
  EXPECT_EQ(outputLines(again.out), (std::vector<std::string>{status, "{\"type\":\"done\"}"}));
  EXPECT_EQ(probeZh(), "installed");
  EXPECT_NE(readFileBytes(mdef), bytes);

  // A stamp of an earlier version (its key of sizes and times only) is no stamp, not damage: the
  // model stays installed, and its next session checks and stamps it again.
  const std::string stamp = store_ + "/zh-CN/.quillmor-model-check";
  writeFileBytes(stamp, "quillmor-model-check 0123456789abcdef\n");
  EXPECT_EQ(probeZh(), "installed");
  const RunResult restamped = serveZh(false);
  expectEndedByItself(restamped, 0);
  EXPECT_EQ(restamped.out, "{\"type\":\"done\"}\n");
  EXPECT_TRUE(readFileBytes(stamp).starts_with("quillmor-model-check tree-"))
      << readFileBytes(stamp);
}

// A stamped model changed in anything a session reads: a folder where the library opens a file,
// a named pipe there behind thousands of folders, its manifest's search settings, a feat.params
// no session can decode with. Probe says at once that it is not installed (never waiting on the
// pipe), and a session that may install replaces it with the download. The same feat.params in a
// model without a stamp is checked before its session loads it, and refused with its reason.
TEST_F(HostileInstall, AStampedModelChangedInWhatASessionReadsIsReplaced) {
  const std::string top = "cmusphinx-zh-cn-5.2/";
  writeTarGz(*served_ + "/replaced.tar.gz", chineseTestModelItems(top));
  writeFileBytes(store_ + "/catalogue.json",
                 R"({"models":{"zh-CN":{"name":"cmusphinx-zh-cn-5.2","downloads":)" +
                     archiveAt("replaced.tar.gz") + "," + chineseTestModelParts(top) + "}}}");
  RunOptions options;
  options.env = {{"XDG_DATA_HOME", dataHome_}};
  options.timeoutSeconds = 60;
  const std::string status = "{\"message\":\"正在下载 zh-CN 语音模型…\",\"type\":\"status\"}";
  auto serveZh = [&](bool install) {
    return runBinary(QUILLMOR_BINARY, {"serve"},
                     startFrame({{"locale", "zh-CN"}, {"install", install}}) + frameBytes(3),
                     options);
  };
  auto probeZh = [&](const std::string& label) {
    const RunResult probe = runBinary(QUILLMOR_BINARY, {"probe"}, "", options);
    EXPECT_FALSE(probe.timedOut) << label;
    expectEndedByItself(probe, 0);
    return nlohmann::json::parse(probe.out, nullptr, false)["locales"].value("zh-CN", "");
  };
  const std::string model = store_ + "/zh-CN/";
  const std::string acoustic = model + top + "zh_cn.cd_cont_5000/";
  struct Row {
    std::string change;
    std::function<void()> make;
  };
  const std::vector<Row> rows = {
      {"a folder named feature_transform",
       [&] { fs::create_directory(acoustic + "feature_transform"); }},
      {"a named pipe for noisedict past 4096 folders",
       [&] {
         for (int i = 0; i < 4100; ++i) fs::create_directory(acoustic + "d" + std::to_string(i));
         fs::remove(acoustic + "noisedict");
         ASSERT_EQ(mkfifo((acoustic + "noisedict").c_str(), 0644), 0);
       }},
      {"the manifest's search settings",
       [&] {
         nlohmann::json manifest =
             nlohmann::json::parse(readFileBytes(model + "quillmor-model.json"));
         manifest["search"] = {{"maxActiveModels", 100}};
         writeFileBytes(model + "quillmor-model.json", manifest.dump());
       }},
      {"feat.params with -cmn none",
       [&] { writeFileBytes(acoustic + "feat.params", withParam("-cmn none")); }},
  };
  expectEndedByItself(serveZh(true), 0);
  for (const Row& row : rows) {
    ASSERT_EQ(probeZh(row.change), "installed") << row.change;
    row.make();
    EXPECT_EQ(probeZh(row.change), "downloadable") << row.change;
    const RunResult replaced = serveZh(true);
    EXPECT_FALSE(replaced.timedOut) << row.change;
    expectEndedByItself(replaced, 0);
    EXPECT_EQ(outputLines(replaced.out), (std::vector<std::string>{status, "{\"type\":\"done\"}"}))
        << row.change;
    EXPECT_EQ(probeZh(row.change), "installed") << row.change;
    EXPECT_FALSE(fs::exists(acoustic + "feature_transform")) << row.change;
    EXPECT_TRUE(fs::is_regular_file(acoustic + "noisedict")) << row.change;
    EXPECT_FALSE(fs::exists(acoustic + "d0")) << row.change;
    EXPECT_FALSE(
        nlohmann::json::parse(readFileBytes(model + "quillmor-model.json")).contains("search"))
        << row.change;
  }

  for (const auto& [setting, reason] :
       {std::pair{"-cmn none", kNoCmn}, std::pair{"-varnorm yes", kVarnorm}}) {
    fs::remove(model + ".quillmor-model-check");
    writeFileBytes(acoustic + "feat.params", withParam(setting));
    const RunResult refused = serveZh(false);
    expectEndedByItself(refused, 1);
    EXPECT_EQ(refused.out,
              nlohmann::json({{"code", "recognition_failed"},
                              {"message", "The zh-CN speech model cannot be used: " + reason},
                              {"type", "error"}})
                      .dump() +
                  "\n")
        << setting;
    EXPECT_FALSE(fs::exists(model + ".quillmor-model-check")) << setting;
  }
}

// serve's stdin through a pipe, with the scripted engine and no record: one 64 MiB audio frame
// ends the session as the same audio in 1 MiB frames does, and a frame announcing 4 GiB of which
// 64 MiB arrive costs the memory of what arrived. Each run must end by itself within a minute
// (reading in time quadratic in a frame's size would take far longer); how long a large frame
// takes against small ones is measured by bench/serve_bench.py.
TEST(HostileFrames, ALargeFrameThroughAPipeCostsTimeAndMemoryInItsBytes) {
  const TempDir temp;
  const std::string& dir = temp.path();
  writeFileBytes(dir + "/scenario.json", R"({"statuses":{"en-US":"installed"}})");
  RunOptions options;
  options.env = {{"QUILLMOR_SCENARIO", dir + "/scenario.json"}};
  const std::string start = startFrame({{"locale", "en-US"}});
  const std::string mebibyte(1 << 20, '\x01');
  std::string audio;
  for (int i = 0; i < 64; ++i) audio += mebibyte;
  std::string small = start;
  for (int i = 0; i < 64; ++i) small += frameBytes(2, mebibyte);
  const std::string announced = "\x02\xff\xff\xff\xff";

  options.timeoutSeconds = 60;
  RunResult many = runBinary(QUILLMOR_SCRIPTED_BINARY, {"serve"}, small + frameBytes(3), options);
  RunResult one = runBinary(QUILLMOR_SCRIPTED_BINARY, {"serve"},
                            start + frameBytes(2, audio) + frameBytes(3), options);
  RunResult cut =
      runBinary(QUILLMOR_SCRIPTED_BINARY, {"serve"}, start + announced + audio, options);
  for (const RunResult* run : {&many, &one, &cut}) {
    EXPECT_EQ(run->out, "{\"type\":\"done\"}\n");
    expectEndedByItself(*run, 0);
  }
  // The payload's buffer holds at most twice what arrived.
  EXPECT_LT(cut.peakRssKb, many.peakRssKb + 3 * 64 * 1024) << many.peakRssKb;
}

// One large audio frame reaches the engine as the same bytes in 3,200-byte frames do: the same
// samples (by their digest in the scripted engine's record), converted a slice at a time, under
// an address-space limit that converting the frame whole overran (the frame was then dropped
// without a word), and at a peak of memory no more than its own bytes above the small frames'.
TEST(HostileFrames, OneLargeAudioFrameReachesTheEngineAsItsSmallFramesDo) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  const TempDir temp;
  const std::string& dir = temp.path();
  constexpr std::size_t kFrameBytes = 8u << 20;
  constexpr std::size_t kSmallBytes = 3200;
  const std::string samples = noiseBytes(kFrameBytes, 11);
  struct Case {
    int rate;
    std::size_t framesAtTheEngine;  // 16 kHz frames of the audio sent
  };
  const std::vector<Case> cases = {
      {1000, kFrameBytes / 2 * 16},
      {16000, kFrameBytes / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    // Written to files, so that this process's own memory is not in the child's peak.
    const std::string start = startFrame({{"locale", "en-US"}, {"sampleRate", c.rate}});
    std::string small = start;
    for (std::size_t at = 0; at < samples.size(); at += kSmallBytes) {
      small += frameBytes(2, samples.substr(at, kSmallBytes));
    }
    writeFileBytes(dir + "/small", small + frameBytes(3));
    small = std::string();
    writeFileBytes(dir + "/large", start + frameBytes(2, samples) + frameBytes(3));
    auto serveFrom = [&](const std::string& name) {
      const std::string record = dir + "/" + name + ".json";
      writeFileBytes(dir + "/scenario.json", nlohmann::json({{"statuses", {{"en-US", "installed"}}},
                                                             {"record", record},
                                                             {"sampleDigest", true}})
                                                 .dump());
      RunOptions options;
      options.env = {{"QUILLMOR_SCENARIO", dir + "/scenario.json"}};
      options.timeoutSeconds = 120;
      RunResult run = runBinary(
          "/bin/sh",
          {"-c", "ulimit -v " + std::to_string(600 * 1024) + " && exec \"$0\" serve <\"$1\"",
           QUILLMOR_SCRIPTED_BINARY, dir + "/" + name},
          "", options);
      EXPECT_EQ(run.out, "{\"type\":\"done\"}\n") << name;
      expectEndedByItself(run, 0);
      const nlohmann::json received = nlohmann::json::parse(readFileBytes(record), nullptr, false);
      // The resampler keeps back the last frames of its filter's delay.
      EXPECT_GT(received.value("frames", std::size_t{0}) + 1024, c.framesAtTheEngine) << name;
      return std::make_tuple(received.value("sampleDigest", std::string("none")),
                             received.value("frames", std::size_t{0}), run.peakRssKb);
    };
    const auto [smallDigest, smallFrames, smallPeakKb] = serveFrom("small");
    const auto [largeDigest, largeFrames, largePeakKb] = serveFrom("large");
    EXPECT_NE(smallDigest, "none");
    EXPECT_EQ(largeDigest, smallDigest);
    EXPECT_EQ(largeFrames, smallFrames);
    // The frame is held whole until it has all arrived (a frame cut by the end of the input is
    // dropped), in a buffer of at most twice what arrived; its slices cost little beside it.
    // Converted whole at 1000 Hz, it cost over a hundred times as much.
    EXPECT_LT(largePeakKb, smallPeakKb + 3 * kFrameBytes / 1024) << "small frames: " << smallPeakKb;
  }
}

// Frames whose payload is never used are not held: a first frame of another type than start is
// refused on its type byte, with the 4 GiB its header announces never waited for (stdin stays
// open), and the payloads of an ignored frame and of the end frame cost no memory beyond a read
// chunk, however long they are.
TEST(HostileFrames, DiscardedPayloadsAreNeitherHeldNorAwaited) {
  const TempDir temp;
  writeFileBytes(temp.path() + "/scenario.json", R"({"statuses":{"en-US":"installed"}})");
  RunOptions options;
  options.env = {{"QUILLMOR_SCENARIO", temp.path() + "/scenario.json"}};
  const std::string badStart =
      "{\"code\":\"bad_start\",\"message\":\"第一帧必须是 start\",\"type\":\"error\"}\n";
  for (const std::uint8_t type : {0, 2, 3, 9, 255}) {
    RunOptions open = options;
    open.keepStdinOpen = true;
    open.timeoutSeconds = 60;  // the announced 4 GiB never come: only a hang waits this long
    const RunResult run = runBinary(
        QUILLMOR_SCRIPTED_BINARY, {"serve"},
        std::string{static_cast<char>(type)} + "\xff\xff\xff\xff" + std::string(1000, '\x01'),
        open);
    EXPECT_FALSE(run.timedOut) << "type " << int{type};
    EXPECT_EQ(run.out, badStart) << "type " << int{type};
    expectEndedByItself(run, 1);
  }

  // The input is written to a file a mebibyte at a time and read from there, so that this
  // process stays small: the child's peak counts this process's memory from before its exec.
  const std::string start = startFrame({{"locale", "en-US"}});
  const std::string audio = frameBytes(2, std::string(32000, '\x01'));
  auto serveFrom = [&](const std::string& name, const std::string& before, std::uint8_t bigType,
                       const std::string& after) {
    const std::string path = temp.path() + "/" + name;
    {
      std::ofstream file(path, std::ios::binary);
      file << before;
      if (bigType != 0) {
        const std::uint32_t length = 96u << 20;
        file << std::string{static_cast<char>(bigType), static_cast<char>(length >> 24),
                            static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                            static_cast<char>(length)};
        const std::string mebibyte(1 << 20, '\x02');
        for (int i = 0; i < 96; ++i) file << mebibyte;
      }
      file << after;
    }
    return runBinary("/bin/sh",
                     {"-c", "exec \"$0\" serve < \"$1\"", QUILLMOR_SCRIPTED_BINARY, path}, "",
                     options);
  };
  const RunResult plain = serveFrom("plain", start + audio + frameBytes(3), 0, "");
  const RunResult ignored = serveFrom("ignored", start, 9, audio + frameBytes(3));
  const RunResult end = serveFrom("end", start + audio, 3, "");
  for (const RunResult* run : {&plain, &ignored, &end}) {
    EXPECT_EQ(run->out, "{\"type\":\"done\"}\n");
    expectEndedByItself(*run, 0);
  }
  // Holding either payload would cost its 96 MiB.
  EXPECT_LT(ignored.peakRssKb, plain.peakRssKb + 8 * 1024) << plain.peakRssKb;
  EXPECT_LT(end.peakRssKb, plain.peakRssKb + 8 * 1024) << plain.peakRssKb;
}

// serve with Debian's en-US model under address-space limits where loading it runs out of
// memory inside the library's allocator (100 to 170 MiB): every run ends with status 1 and one
// error line, nothing on stderr, and running out of memory says so. (Near 190 MiB a run can
// still end by SIGSEGV, outside the allocator; that fault is not covered here.)
TEST(HostileMemory, RunningOutWhileTheModelLoadsIsOneErrorLine) {
  if (kSanitizedBuild) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  const std::string input =
      startFrame({{"locale", "en-US"}}) +
      frameBytes(2, readFileBytes("/usr/share/pocketsphinx/test/data/goforward.raw")) +
      frameBytes(3);
  const std::string outOfMemory =
      "{\"code\":\"recognition_failed\",\"message\":\"申请不到内存\",\"type\":\"error\"}\n";
  int outOfMemoryRuns = 0;
  for (int mib = 100; mib <= 170; mib += 10) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    RunOptions options;
    options.timeoutSeconds = 60;
    RunResult r =
        runBinary("/bin/sh",
                  {"-c", "ulimit -v " + std::to_string(mib * 1024) + " && exec \"$0\" serve",
                   QUILLMOR_BINARY},
                  input, options);
    EXPECT_TRUE(r.exitedNormally) << "signal " << r.signal;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = outputLines(r.out);
    ASSERT_FALSE(lines.empty());
    if (r.status == 0) {
      EXPECT_EQ(lines.back(), "{\"type\":\"done\"}");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(nlohmann::json::parse(lines.back(), nullptr, false).value("code", ""),
              "recognition_failed")
        << r.out;
    if (r.out == outOfMemory) ++outOfMemoryRuns;
  }
  EXPECT_GT(outOfMemoryRuns, 0);
}

}  // namespace
}  // namespace quillmor_speech
