// Installing models from a loopback HTTP server (tests/support/model_server.py) into a
// temporary store: the Debian en-US model repackaged under the test locale en-GB installs and
// is found; every way a download or an archive can go wrong throws a readable description and
// leaves nothing installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "platform/model_installer/model_download.h"
#include "platform/models/model_store.h"
#include "platform/pocketsphinx/model_assets.h"
#include "platform/pocketsphinx/model_check.h"
#include "support/model_fixtures.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace quillmor_speech {
namespace {

namespace fs = std::filesystem;
using Kind = ArchiveItem::Kind;

// The Debian en-US model folder on this machine. Suite setup packs it into served archives, and
// the first test compares every installed file against it, so these tests need it present.
const std::string kSystemModel = "/usr/share/pocketsphinx/model/en-us";

// The parts of the model as the test catalogue names them: Debian's file names.
const char kParts[] = R"("acousticModel":"en-us","dictionary":"cmudict-en-us.dict",)"
                      R"("languageModel":"en-us.lm.bin")";

// A text language model with four unigrams: the markers </s> and <s>, plus hello and world. Its
// "ngram 1=4" count must match the four 1-gram lines. It is installed as en-us.lm.bin and compared
// byte for byte after installs from file: URLs.
const std::string kTwoWordLanguageModel =
    "\\data\\\nngram 1=4\n\n\\1-grams:\n-0.6 </s>\n-99 <s>\n-0.6 hello\n-0.6 world\n\n\\end\\\n";

// A small stand-in model under "m/": enough for the installer's completeness check, not for
// loading.
std::vector<ArchiveItem> smallModel() {
  // Items are listed parents first: the top folder "m/" comes before its files. The failure cases
  // remove items by their exact names, so these names must stay as they are. The mdef text "0.3\n"
  // passes the store's model definition check, while "mdef\n" in the garbage case does not.
  return {{"m/", Kind::directory, {}},
          {"m/en-us/mdef", Kind::file, "0.3\n"},
          {"m/en-us/means", Kind::file, "means\n"},
          {"m/cmudict-en-us.dict", Kind::file, "hello HH AH L OW\n"},
          {"m/en-us.lm.bin", Kind::file, "lm\n"}};
}

// Debian's en-US acoustic model with a dictionary and language model of two words, under "m/":
// a model that loads.
std::vector<ArchiveItem> loadableModel() {
  // The top folder goes first so the archive holds the folder entry before anything inside it.
  std::vector<ArchiveItem> items = {{"m/", Kind::directory, {}}};
  // treeItems returns a temporary list, so its items can be moved rather than copied.
  for (ArchiveItem& item : treeItems(kSystemModel + "/en-us", "m/en-us/")) {
    items.push_back(std::move(item));
  }
  // Both words of the language model get pronunciations here, so the dictionary covers every word
  // that model can produce.
  items.push_back({"m/cmudict-en-us.dict", Kind::file, "hello HH AH L OW\nworld W ER L D\n"});
  items.push_back({"m/en-us.lm.bin", Kind::file, kTwoWordLanguageModel});
  return items;
}

// The program's own check, run from its path (this test's executable is another program).
Status checkWithTheProgram(const ModelFiles& files, const std::function<bool()>& cancelled) {
  // checkModelLoads is given the program's path as the thing to run. The caller's cancellation
  // callback is passed through unchanged.
  return checkModelLoads(QUILLMOR_BINARY, files, cancelled);
}

// The list is taken by value, so a call such as withItem(smallModel(), …) changes a copy. The
// extra item lands last, after the complete model it spoils.
std::vector<ArchiveItem> withItem(std::vector<ArchiveItem> items, ArchiveItem extra) {
  items.push_back(std::move(extra));
  return items;
}

// Only exact name matches are removed. Removing "m/en-us/mdef" keeps "m/en-us/means", and a
// folder's entry can go while its files stay.
std::vector<ArchiveItem> without(std::vector<ArchiveItem> items, const std::string& name) {
  std::erase_if(items, [&](const ArchiveItem& item) { return item.name == name; });
  return items;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // Each search resumes after the text just inserted, so a replacement that contains `from` cannot
  // loop. Example: replaceAll("{size}/{size}", "{size}", "9") replaces at 0 and resumes at 1. It
  // finds the second at 2, which yields "9/9", and the next search returns npos.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::set<std::string> listing(const std::string& directory) {
  std::set<std::string> names;
  std::error_code error;
  // The error_code overload makes a missing folder give an empty set instead of throwing. Any
  // leftover partial folder, lock file or locale folder in the store shows up as an extra name.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The served folder and the loopback server are built once per suite and shared. Each test gets
// its own data home, an empty store inside it, and XDG_DATA_HOME pointing there.
class ModelInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    served_.emplace();
    // The top folder is named "quillmor-test-en-gb", the same as the catalogue entry's "name". The
    // installed parts are then found under store/en-GB/quillmor-test-en-gb.
    writeTarGz(*served_ / "en-gb.tar.gz", treeItems(kSystemModel, "quillmor-test-en-gb/"));
    writeTarGz(*served_ / "small.tar.gz", smallModel());
    writeTarGz(*served_ / "loadable.tar.gz", loadableModel());
    // Served to the "not an archive" failure case, so an HTML answer is checked against the
    // archive reader.
    writeFileBytes(*served_ / "page.html", "<html><body>Moved</body></html>\n");
    // The server starts only after every file it serves has been written.
    server_.emplace(served_->path());
  }
  static void TearDownTestSuite() {
    // The server is stopped before the folder it serves is removed.
    server_.reset();
    served_.reset();
  }

  void SetUp() override {
    dataHome_ = dataHomeDir_.path();
    // This is the store path the program derives from XDG_DATA_HOME. The catalogue and every
    // installed locale folder live here.
    store_ = dataHome_ + "/quillmor-speech/models";
    fs::create_directories(store_);
    // The variable is set only after the store exists, so no code under test sees a data home
    // without its store.
    env_.emplace("XDG_DATA_HOME", dataHome_);
  }
  void TearDown() override { env_.reset(); }

  // A catalogue offering en-GB from the given downloads (a JSON list) with extra entry fields;
  // "{size}" and "{sha256}" of the served file `name` are filled in.
  void writeCatalogue(const std::string& downloads, const std::string& entryExtra = "",
                      const std::string& name = "") {
    // entryExtra must begin with a comma because it is appended after kParts. Example: downloads
    // `[{"url":"u"}]` and no extra give
    // {"models":{"en-GB":{"name":"quillmor-test-en-gb","downloads":[{"url":"u"}],"acousticModel":"en-us",…}}}.
    std::string text = R"({"models":{"en-GB":{"name":"quillmor-test-en-gb","downloads":)" +
                       downloads + "," + kParts + entryExtra + "}}}";
    // Placeholders are filled only for a served file that exists. The "not found" case names a
    // missing file, so it supplies a literal size and digest instead.
    if (!name.empty() && fs::exists(*served_ / name)) {
      std::string path = *served_ / name;
      text = replaceAll(text, "{size}", std::to_string(fs::file_size(path)));
      text = replaceAll(text, "{sha256}", sha256OfFile(path));
    }
    writeFileBytes(store_ + "/catalogue.json", text);
  }

  // `,"size":…,"sha256":"…"` of the served file `name`: what a plain http download needs.
  static std::string checksOf(const std::string& name) {
    // fs::file_size throws when the served file is missing, so callers must write the file before
    // calling this.
    const std::string path = *served_ / name;
    return R"(,"size":)" + std::to_string(fs::file_size(path)) + R"(,"sha256":")" +
           sha256OfFile(path) + "\"";
  }

  // The failure description of installing en-GB, or "" when it installed.
  std::string installFailure() {
    // The request runs the program's own load check on the unpacked model before the installer
    // accepts it.
    std::unique_ptr<AssetInstallationRequest> request =
        modelInstallationRequest("en-GB", checkWithTheProgram);
    // A null request happens when the locale is already installed. The distinct text keeps that
    // apart from "", which means a successful install.
    if (!request) return "(no request)";
    try {
      request->downloadAndInstall();
    } catch (const SpeechError& error) {
      // Only SpeechError becomes a description. Any other exception escapes and fails the test as
      // an error.
      return error.what();
    }
    return "";
  }

  void expectNothingInstalled(const std::string& label) {
    EXPECT_EQ(findInstalledModel("en-GB"), std::nullopt) << label;
    // "supported" means the catalogue still offers en-GB, with nothing installed and no lock held.
    EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::supported) << label;
    // Only the catalogue may remain: no partial folder, no lock file and no locale folder.
    EXPECT_EQ(listing(store_), (std::set<std::string>{"catalogue.json"})) << label;
  }

  // The directory that the server serves, and the server; shared by the suite's tests.
  static inline std::optional<TempDir> served_;
  // Being optional lets both objects be built in SetUpTestSuite and destroyed in
  // TearDownTestSuite, rather than at static destruction.
  static inline std::optional<ModelServer> server_;
  TempDir dataHomeDir_;
  std::string dataHome_;
  std::string store_;
  std::optional<ScopedEnvironment> env_;
};

TEST_F(ModelInstallTest, InstallsTheRepackagedDebianModelAndFindsIt) {
  // The URL goes through the server's redirect path, so the installer has to follow a redirect and
  // still check the final file's size and SHA-256.
  writeCatalogue(R"([{"url":")" + server_->url("redirect/files", "en-gb.tar.gz") +
                     R"(","size":{size},"sha256":"{sha256}"}])",
                 "", "en-gb.tar.gz");
  // What a killed installation and a damaged earlier install leave behind.
  fs::create_directories(store_ + "/.en-GB.partial-Ab12Cd/model");
  // These leftovers mimic an interrupted download inside a partial folder, next to an en-GB folder
  // that holds only an empty acoustic model folder.
  writeFileBytes(store_ + "/.en-GB.partial-Ab12Cd/download-1", "half");
  fs::create_directories(store_ + "/en-GB/en-us");
  // The seeded folders must not count as an installed model before the install runs.
  EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::supported);

  // The server's request log spans the whole suite, so only entries after this count belong to
  // this test.
  std::size_t before = server_->requests().size();
  EXPECT_EQ(installFailure(), "");

  // The underscore spelling must reach the same model the hyphenated request installed.
  std::optional<ModelFiles> files = findInstalledModel("en_GB");
  ASSERT_TRUE(files);
  const std::string root = store_ + "/en-GB/quillmor-test-en-gb";
  EXPECT_EQ(files->acousticModel, root + "/en-us");
  EXPECT_EQ(files->dictionary, root + "/cmudict-en-us.dict");
  EXPECT_EQ(files->languageModel, root + "/en-us.lm.bin");
  // Every regular file of the Debian model must arrive unchanged at the same relative path under
  // root.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSystemModel)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), kSystemModel).string();
    EXPECT_EQ(sha256OfFile(root + "/" + relative), sha256OfFile(entry.path())) << relative;
  }
  EXPECT_EQ(modelStatus("en-GB"), AssetInventoryStatus::installed);
  // An installed locale gives no installation request.
  EXPECT_EQ(modelInstallationRequest("en-GB", checkWithTheProgram), nullptr);
  // Both the partial folder and the damaged en-GB folder are gone, replaced by the fresh install.
  EXPECT_EQ(listing(store_), (std::set<std::string>{"catalogue.json", "en-GB"}));
  // The check stamp is written inside the locale folder next to the model.
  EXPECT_TRUE(fs::exists(store_ + "/en-GB/.quillmor-model-check"));
  std::vector<std::string> requests = server_->requests();
  // The cast is needed because iterator arithmetic takes a signed count.
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
  // Exactly two requests mean one download following one redirect, with no retry.
  EXPECT_EQ(requests,
            (std::vector<std::string>{"/redirect/files/en-gb.tar.gz", "/files/en-gb.tar.gz"}));
}

TEST_F(ModelInstallTest, PlainAndCompressedFilesArePlacedBesideTheArchive) {
  // The archive carries only the acoustic model. The dictionary and language model arrive as
  // separate downloads.
  writeTarGz(*served_ / "am-only.tar.gz",
             without(without(loadableModel(), "m/cmudict-en-us.dict"), "m/en-us.lm.bin"));
  writeFileBytes(*served_ / "words.dict", "hello HH AH L OW\nworld W ER L D\n");
  writeFileBytes(*served_ / "words.lm", kTwoWordLanguageModel);
  // The ASSERT stops here if gzip fails, instead of the test reporting it later as an install
  // failure.
  ASSERT_EQ(
      std::system(
          ("gzip -1 -c " + (*served_ / "words.lm") + " > " + (*served_ / "words.lm.gz")).c_str()),
      0);
  // There are three downloads in order: the archive, then two "file" downloads. Each "path" names
  // where the file is placed beside the archive's contents. Each carries its own size and SHA-256,
  // which plain http requires.
  writeCatalogue(R"([{"url":")" + server_->url("files", "am-only.tar.gz") + "\"" +
                 checksOf("am-only.tar.gz") + R"(},)" + R"({"url":")" +
                 server_->url("files", "words.dict") +
                 R"(","format":"file","path":"cmudict-en-us.dict")" + checksOf("words.dict") +
                 R"(},)" + R"({"url":")" + server_->url("files", "words.lm.gz") +
                 R"(","format":"file","path":"en-us.lm.bin")" + checksOf("words.lm.gz") + "}]");
  EXPECT_EQ(installFailure(), "");
  std::optional<ModelFiles> files = findInstalledModel("en-GB");
  ASSERT_TRUE(files);
  // The archive's top folder "m" stays in the acoustic model's path.
  EXPECT_EQ(files->acousticModel, store_ + "/en-GB/m/en-us");
  EXPECT_EQ(readFileBytes(files->dictionary), readFileBytes(*served_ / "words.dict"));
  // The installed language model equals the uncompressed words.lm, so the gzip download was
  // decompressed on install.
  EXPECT_EQ(readFileBytes(files->languageModel), readFileBytes(*served_ / "words.lm"));
}

struct FailureCase {
  std::string label;
  // A label such as "no dictionary" is served as "no-dictionary.tar.gz". That is why that case's
  // message names /files/no-dictionary.tar.gz.
  std::vector<ArchiveItem> items;  // served as <label>.tar.gz; none: `served`
  std::string mode;                // how model_server.py sends it
  std::string served;              // the file asked for when there are no items
  std::string downloadExtra;       // fields added to the download
  std::string entryExtra;          // fields added to the entry
  std::string message;             // part of the description
};

TEST_F(ModelInstallTest, EveryFailureThrowsAReadableDescriptionAndLeavesNothingInstalled) {
  // A digest of the required form, 64 hex digits, for the cases where the catalogue must give one.
  const std::string zeros(64, '0');
  const std::string small = "small.tar.gz";
  // Over plain http a download is taken only with its size and SHA-256.
  const std::string kChecked = R"(,"size":{size},"sha256":"{sha256}")";
  // {size} and {sha256} in a message are filled from the served file in the loop. For "checksum",
  // the expected text contains the real digest of small.tar.gz after "got".
  const std::vector<FailureCase> cases = {
      {"checksum",
       {},
       "files",
       small,
       R"(,"size":{size},"sha256":")" + zeros + R"(")",
       "",
       "SHA-256 mismatch (got {sha256}, expected " + zeros + ")"},
      {"truncated", {}, "truncate", small, kChecked, "", "Transferred a partial file"},
      {"cut short", {}, "cut", small, kChecked, "", "expected {size}"},
      {"plain http without size and sha256",
       {},
       "cut",
       small,
       "",
       "",
       "is not an https URL, and the catalogue gives no \"size\" and \"sha256\""},
      {"plain http without sha256",
       {},
       "files",
       small,
       R"(,"size":{size})",
       "",
       "is not an https URL, and the catalogue gives no \"size\" and \"sha256\""},
      {"too large",
       {},
       "files",
       small,
       R"(,"size":10,"sha256":"{sha256}")",
       "",
       "Maximum file size exceeded"},
      {"stalled",
       {},
       "stall",
       small,
       kChecked,
       R"(,"lowSpeedLimit":1,"lowSpeedTimeSeconds":1)",
       "Operation too slow"},
      {"not found",
       {},
       "files",
       "no-such.tar.gz",
       R"(,"size":100000,"sha256":")" + zeros + "\"",
       "",
       "The requested URL returned error: 404"},
      {"not an archive", {}, "files", "page.html", kChecked, "", "Unrecognized archive format"},
      {"unpacks too large",
       {},
       "files",
       small,
       kChecked,
       R"(,"maxUnpackedBytes":20)",
       "it unpacks to more than 20 bytes"},
      {"dot-dot", withItem(smallModel(), {"m/../../evil", Kind::file, "x"}), "files", "", kChecked,
       "", "entry \"m/../../evil\" leads outside the model directory"},
      {"absolute", withItem(smallModel(), {"/tmp/quillmor-evil", Kind::file, "x"}), "files", "",
       kChecked, "", "entry \"/tmp/quillmor-evil\" is absolute"},
      {"symlink", withItem(smallModel(), {"m/passwd", Kind::symlink, "/etc/passwd"}), "files", "",
       kChecked, "", "entry \"m/passwd\" is a symbolic link"},
      {"hardlink", withItem(smallModel(), {"m/hard", Kind::hardlink, "m/en-us/mdef"}), "files", "",
       kChecked, "", "entry \"m/hard\" is a hard link"},
      {"device", withItem(smallModel(), {"m/null", Kind::characterDevice, ""}), "files", "",
       kChecked, "", "entry \"m/null\" is a device or other special file"},
      {"no dictionary", without(smallModel(), "m/cmudict-en-us.dict"), "files", "", kChecked, "",
       "/files/no-dictionary.tar.gz has no dictionary cmudict-en-us.dict"},
      {"no acoustic model", without(smallModel(), "m/en-us/mdef"), "files", "", kChecked, "",
       "has no acoustic model m/en-us"},
      {"no language model", without(smallModel(), "m/en-us.lm.bin"), "files", "", kChecked, "",
       "has no language model en-us.lm.bin"},
      {"garbage model definition",
       withItem(without(smallModel(), "m/en-us/mdef"), {"m/en-us/mdef", Kind::file, "mdef\n"}),
       "files", "", kChecked, "",
       "has no usable acoustic model m/en-us (mdef is not a model definition)"},
      {"empty dictionary",
       withItem(without(smallModel(), "m/cmudict-en-us.dict"),
                {"m/cmudict-en-us.dict", Kind::file, ""}),
       "files", "", kChecked, "", "has no dictionary m/cmudict-en-us.dict"},
  };
  // All cases share one store. The check after each case shows a failed install leaves nothing
  // that could affect the next case.
  for (const FailureCase& c : cases) {
    std::string name = c.served;
    if (!c.items.empty()) {
      name = replaceAll(c.label, " ", "-") + ".tar.gz";
      writeTarGz(*served_ / name, c.items);
    }
    std::string url = server_->url(c.mode, name);
    // Passing the name fills {size} and {sha256} inside downloadExtra too, since it is part of the
    // text writeCatalogue builds.
    writeCatalogue(R"([{"url":")" + url + "\"" + c.downloadExtra + "}]", c.entryExtra, name);
    std::string expected = c.message;
    // For "not found" no file exists and nothing is filled; its message holds no placeholders.
    if (fs::exists(*served_ / name)) {
      expected = replaceAll(expected, "{size}", std::to_string(fs::file_size(*served_ / name)));
      expected = replaceAll(expected, "{sha256}", sha256OfFile(*served_ / name));
    }

    std::string failure = installFailure();
    // The description must contain the case's message, the locale and the URL, so a user can tell
    // which download failed and why.
    EXPECT_NE(failure.find(expected), std::string::npos) << c.label << ": " << failure;
    EXPECT_NE(failure.find("en-GB"), std::string::npos) << c.label << ": " << failure;
    EXPECT_NE(failure.find(url), std::string::npos) << c.label << ": " << failure;
    expectNothingInstalled(c.label);
  }
  // The dot-dot and absolute entries must not have been written anywhere, whether outside the data
  // home or inside it.
  EXPECT_FALSE(fs::exists("/tmp/quillmor-evil"));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dataHome_)) {
    EXPECT_NE(entry.path().filename(), "evil") << entry.path();
  }
}

TEST_F(ModelInstallTest, UnreachableServerFailsAtOnce) {
  // A loopback port with nothing listening, so the connection is refused instead of left
  // unanswered.
  std::string url = "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/m.tar.gz";
  writeCatalogue(R"([{"url":")" + url + R"(","size":1,"sha256":")" + std::string(64, '0') +
                 R"("}])");
  std::string failure = installFailure();
  // The refusal itself ends the download: curl's answer to a refused connection, not the end of
  // its connect timeout ("Timeout was reached", after 30 s by default).
  EXPECT_NE(failure.find("cannot download the en-GB speech model quillmor-test-en-gb from " + url +
                         ": Couldn't connect to server"),
            std::string::npos)
      << failure;
  // A "Timeout" message would mean the install waited out the connect timeout instead of failing
  // on the refusal.
  EXPECT_EQ(failure.find("Timeout"), std::string::npos) << failure;
  expectNothingInstalled("unreachable");
}

TEST_F(ModelInstallTest, ConcurrentInstallersDownloadOnce) {
  // The "slow" mode keeps the first download running long enough for the second installer to start
  // while it is still in progress.
  writeCatalogue(R"([{"url":")" + server_->url("slow", "loadable.tar.gz") + "\"" +
                 checksOf("loadable.tar.gz") + "}]");
  std::size_t before = server_->requests().size();
  std::vector<pid_t> children;
  // Both children are forked before either is waited on, so their installations overlap.
  for (int i = 0; i < 2; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      try {
        std::unique_ptr<AssetInstallationRequest> request =
            modelInstallationRequest("en-GB", checkWithTheProgram);
        // The child that finds the model already installed gets no request, and it too exits with
        // 0.
        if (request) request->downloadAndInstall();
      } catch (...) {
        // _exit skips the destructors and gtest teardown that belong to the parent, such as the
        // fixture's TempDir removal, inside the child.
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A single new request shows the second installer waited and reused the first one's result
  // instead of downloading again.
  EXPECT_EQ(server_->requests().size() - before, 1u);
  EXPECT_TRUE(findInstalledModel("en-GB"));
  EXPECT_EQ(listing(store_), (std::set<std::string>{"catalogue.json", "en-GB"}));
}

// `path` as a file: URL, each byte outside letters, digits and "/-._~" escaped as %XX.
std::string fileUrl(const std::string& path, const std::string& host = "") {
  // Upper-case hex digits are used. Example: a space, byte 0x20, gives 0x20 >> 4 = 2 and 0x20 &
  // 0x0f = 0, so it becomes "%20". Each UTF-8 byte of a non-ASCII name is escaped separately.
  static const char kDigits[] = "0123456789ABCDEF";
  std::string url = "file://" + host;
  for (char c : path) {
    // The cast to unsigned char gives std::isalnum a valid argument and keeps the shifts right for
    // bytes of 0x80 and above.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || std::string("/-._~").find(c) != std::string::npos) {
      url += c;
    } else {
      url += '%';
      url += kDigits[byte >> 4];
      url += kDigits[byte & 0x0f];
    }
  }
  return url;
}

// `,"size":…,"sha256":"…"` of the file at `path`.
std::string checksOfFile(const std::string& path) {
  // fs::file_size follows symbolic links, so link.tar gets the size of loadable.tar.
  return R"(,"size":)" + std::to_string(fs::file_size(path)) + R"(,"sha256":")" +
         sha256OfFile(path) + "\"";
}

// A model archive on this machine installs from a file: URL, uncompressed or compressed once in
// each format (each read to its end against its own check), through a symbolic link, from a
// folder whose name needs escapes, and named on "localhost".
TEST_F(ModelInstallTest, InstallsFromAFileOfThisMachine) {
  const TempDir localDir;
  // The space and the non-ASCII characters force fileUrl to escape, and force the installer to
  // decode those escapes.
  const std::string local = localDir.path() + "/my models 模型";
  fs::create_directories(local);
  // The tar bytes are built once, and each compressed case wraps those same bytes.
  const std::string tar = tarBytes(loadableModel());
  struct Case {
    std::string file;   // in `local`
    std::string bytes;  // none: a link to loadable.tar
    std::string host;
  };
  const std::vector<Case> cases = {
      {"loadable.tar", tar, ""},
      {"loadable.tar.bz2", compressedBytes(tar, "bzip2"), ""},
      {"loadable.tar.xz", compressedBytes(tar, "xz"), ""},
      {"loadable.tar.zst", compressedBytes(tar, "zstd"), "localhost"},
      {"link.tar", "", ""},
  };
  for (const Case& c : cases) {
    const std::string path = local + "/" + c.file;
    if (c.bytes.empty()) {
      // The link target is relative to the link's folder. It relies on the first case having
      // already written loadable.tar there.
      fs::create_symlink("loadable.tar", path);
    } else {
      writeFileBytes(path, c.bytes);
    }
    writeCatalogue(R"([{"url":")" + fileUrl(path, c.host) + "\"" + checksOfFile(path) + "}]");
    EXPECT_EQ(installFailure(), "") << c.file;
    std::optional<ModelFiles> files = findInstalledModel("en-GB");
    ASSERT_TRUE(files) << c.file;
    EXPECT_EQ(readFileBytes(files->languageModel), kTwoWordLanguageModel) << c.file;
    EXPECT_TRUE(fs::exists(store_ + "/en-GB/.quillmor-model-check")) << c.file;
    EXPECT_EQ(listing(store_), (std::set<std::string>{"catalogue.json", "en-GB"})) << c.file;
    // Each case removes its install, or the next request would be null and installFailure would
    // return "(no request)".
    fs::remove_all(store_ + "/en-GB");
  }
}

// A file: source is checked as a plain http download is: its size and SHA-256 are required, and
// a file of another length (refused before it is read) or digest is not installed.
TEST_F(ModelInstallTest, AFileSourceIsHeldToItsSizeAndChecksum) {
  const std::string path = *served_ / "small.tar.gz";
  const std::string url = fileUrl(path);
  const std::string size = std::to_string(fs::file_size(path));
  const std::string sha256 = sha256OfFile(path);
  const std::string zeros(64, '0');
  const std::string unverifiable =
      url + " is not an https URL, and the catalogue gives no \"size\" and \"sha256\"";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", unverifiable},
      {R"(,"size":)" + size, unverifiable},
      {R"(,"sha256":")" + sha256 + "\"", unverifiable},
      {R"(,"size":)" + size + "1" + R"(,"sha256":")" + sha256 + "\"",
       "from " + url + ": " + path + " holds " + size + " bytes, expected " + size + "1"},
      {R"(,"size":)" + size + R"(,"sha256":")" + zeros + "\"",
       "from " + url + ": SHA-256 mismatch (got " + sha256 + ", expected " + zeros + ")"},
  };
  for (const auto& [fields, message] : cases) {
    writeCatalogue(R"([{"url":")" + url + "\"" + fields + "}]");
    const std::string failure = installFailure();
    EXPECT_NE(failure.find(message), std::string::npos) << fields << ": " << failure;
    expectNothingInstalled(fields);
  }
}

// A download is given its low-speed period, then its size at 50 KiB/s; without a size, what the
// entry may unpack to, and never more than a plausible model's 256 MiB: about an hour and a half
// by default, not the day that the 4 GiB cap on its bytes would take.
TEST(DownloadDeadline, FollowsTheSizeOrAPlausibleModelsSize) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size;
    std::uint64_t maxUnpackedBytes;
    long lowSpeedTimeSeconds;
    std::uint64_t bytes;
    long seconds;
  };
  // The table reads the entry's default instead of restating it, so the cases follow that default.
  const std::uint64_t defaultUnpacked = CatalogueEntry{}.maxUnpackedBytes;
  // The seconds are the low-speed period plus the bytes divided by 51200 bytes per second, rounded
  // up. 150000/51200 = 2.93 rounds to 3, plus 1 gives 4. 512000/51200 = 10, plus 60 gives 70. 4
  // GiB/51200 = 83886.08 rounds to 83887. 256 MiB/51200 = 5242.88 rounds to 5243.
  const std::vector<Case> cases = {
      {"a size", 150000, defaultUnpacked, 1, 150000, 4},
      {"a size of exact seconds", 51200 * 10, defaultUnpacked, 60, 512000, 70},
      {"a large size is honoured", std::uint64_t{4} << 30, defaultUnpacked, 60,
       std::uint64_t{4} << 30, 60 + 83887},
      {"no size, every default", std::nullopt, defaultUnpacked, 60, 256 << 20, 60 + 5243},
      {"no size, a small unpacking cap", std::nullopt, 150000, 1, 150000, 4},
  };
  for (const Case& c : cases) {
    CatalogueEntry entry;
    entry.maxUnpackedBytes = c.maxUnpackedBytes;
    entry.lowSpeedTimeSeconds = c.lowSpeedTimeSeconds;
    ModelDownload source;
    source.size = c.size;
    EXPECT_EQ(deadlineBytes(entry, source), c.bytes) << c.name;
    EXPECT_EQ(deadlineSeconds(entry, source), c.seconds) << c.name;
  }
}

TEST_F(ModelInstallTest, HttpsServerWithAnUntrustedCertificateIsRefused) {
  std::string directory = dataHome_ + "/tls";
  fs::create_directories(directory);
  fs::copy_file(*served_ / "small.tar.gz", directory + "/small.tar.gz");
  std::string certificate = directory + "/loopback.pem";
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                         certificate + " -out " + certificate + ".crt 2>/dev/null && cat " +
                         certificate + ".crt >> " + certificate)
                            .c_str()),
            0);
  ModelServer tls(directory, certificate);
  std::string url = tls.url("files", "small.tar.gz");
  // The rfind at position 0 tests for a prefix. It confirms the server really speaks TLS, so the
  // refusal below comes from certificate checking.
  ASSERT_EQ(url.rfind("https://", 0), 0u);
  // No size or digest is given, so the only refusal possible is the TLS one.
  writeCatalogue(R"([{"url":")" + url + R"("}])");
  std::string failure = installFailure();
  EXPECT_NE(failure.find("from " + url + ": SSL peer certificate or SSH remote key was not OK"),
            std::string::npos)
      << failure;
  // No request reached the server, so the connection was dropped during the handshake, before any
  // HTTP was sent.
  EXPECT_TRUE(tls.requests().empty());
  fs::remove_all(directory);
  expectNothingInstalled("untrusted certificate");
}

}  // namespace
}  // namespace quillmor_speech
