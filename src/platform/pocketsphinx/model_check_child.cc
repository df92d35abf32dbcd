// The model check's child (model_check.h): loads a model's three parts as a session does,
// decodes a piece of audio with them as a session would, and reports each step
// (model_check_report.h).
#include <sphinxbase/err.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/models/search_settings.h"
#include "platform/pocketsphinx/decoder_setup.h"
#include "platform/pocketsphinx/engine_factory.h"
#include "platform/pocketsphinx/language_model_load.h"
#include "platform/pocketsphinx/model_check.h"
#include "platform/pocketsphinx/model_check_report.h"
#include "platform/pocketsphinx/model_description.h"
#include "platform/pocketsphinx/model_rate.h"
#include "platform/pocketsphinx/pocketsphinx_engine.h"
#include "platform/pocketsphinx/pocketsphinx_handles.h"

namespace quillmor_speech {

namespace {

void report(const std::string& line) noexcept {
  const std::string text = line + "\n";
  ssize_t written = ::write(kModelCheckReportFd, text.data(), text.size());
  (void)written;  // a parent that stopped reading has killed this process or is gone
}

void reportLogMessage(void*, err_lvl_t level, const char* format, ...) noexcept {
  if (level != ERR_ERROR && level != ERR_FATAL) return;
  va_list arguments;
  va_start(arguments, format);
  std::string text = libraryMessageText(format, arguments);
  va_end(arguments);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  report((level == ERR_FATAL ? "fatal " : "error ") + text);
}

// Run by the library's exit(): its allocator failed, or it logged a fatal error (reported
// already through the log).
void reportLibraryExit(bool) noexcept {
  report("exit");
  _exit(kModelCheckLibraryExited);
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit bound{soft, hard};
  setrlimit(resource, &bound);
}

[[noreturn]] void notLoaded() {
  report("failed");
  _exit(kModelCheckNotLoaded);
}

// Bounds this process as model_check.h says, and ends it when the parent that started it is
// already gone.
void boundTheChild(char** argv) {
  // Ends with the thread that started it, and never outlives a parent that is already gone.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != static_cast<pid_t>(std::strtol(argv[2], nullptr, 10))) {
    _exit(kModelCheckParentGone);
  }
  prctl(PR_SET_DUMPABLE, 0);
  limit(RLIMIT_CORE, 0, 0);
  // SIGXCPU at the soft limit; the hard one, a little later, would be SIGKILL.
  limit(RLIMIT_CPU, kModelCheckSeconds, kModelCheckSeconds + 5);
  const std::uint64_t addressSpace = std::strtoull(argv[3], nullptr, 10);
  if (addressSpace > 0) limit(RLIMIT_AS, addressSpace, addressSpace);
}

// Loads the three parts as a session does, reporting each step, decodes a piece of audio with
// them as a session would, and ends the process.
[[noreturn]] void checkTheModel(const ModelFiles& files) {
  report("step 0");
  // The session's configuration; its dictionary is loaded as the next step.
  ConfigHandle config = sessionDecoderConfig(files, "");
  if (!config) notLoaded();
  DecoderHandle decoder(ps_init(config.get()));
  if (!decoder) notLoaded();
  const double rate = cmd_ln_float_r(config.get(), "-samprate");
  report("rate " + rateText(rate));
  if (std::optional<std::string> problem = featureSettingsProblem(decoder.get())) {
    report("unusable " + *problem);
    _exit(kModelCheckNotLoaded);
  }
  report("step 1");
  if (ps_load_dict(decoder.get(), files.dictionary.c_str(), nullptr, nullptr) != 0) notLoaded();
  report("step 2");
  // Read with a configuration of its own, as a session reads it.
  ConfigHandle languageModelConfig = sessionDecoderConfig(files, "");
  if (!languageModelConfig) notLoaded();
  const LanguageModel model = readLanguageModel(files.languageModel, languageModelConfig.get());
  if (!model.model) notLoaded();
  if (!setSessionSearches(decoder.get(), config.get(), model.model.get())) notLoaded();
  report("step 3");
  try {
    (void)runTrialDecode(decoder.get(), trialAudio(rate), rate);
  } catch (const SpeechError& error) {
    report(std::string("error ") + error.what());
    notLoaded();
  }
  report("ok");
  _exit(kModelCheckLoaded);  // the process ends here: nothing loaded needs releasing
}

// The model's files and search settings from the child's arguments; nothing when the settings
// do not read as the parent wrote them.
std::optional<ModelFiles> modelFromArguments(char** argv) {
  ModelFiles files{argv[4], argv[5], argv[6], {}};
  const nlohmann::json search = nlohmann::json::parse(argv[7], nullptr, false);
  StatusOr<SearchSettings> settings =
      parseSearchSettings(search, "model check", pocketSphinxModelDescription());
  if (!settings) return std::nullopt;
  files.search = std::move(*settings);
  return files;
}

}  // namespace

bool isModelCheckRun(int argc, char** argv) {
  struct stat report;
  return argc == kModelCheckArgumentCount && std::strcmp(argv[1], kModelCheckModeArgument) == 0 &&
         fstat(kModelCheckReportFd, &report) == 0 && S_ISFIFO(report.st_mode);
}

void runModelCheck(char** argv) {
  boundTheChild(argv);
  silenceLibraryLog();
  onPocketSphinxExit(&reportLibraryExit);
  err_set_callback(&reportLogMessage, nullptr);
  try {
    installModelDescription(pocketSphinxModelDescription());
    std::optional<ModelFiles> files = modelFromArguments(argv);
    if (!files) {
      report("error the model's search settings did not reach its check");
      notLoaded();
    }
    checkTheModel(*files);
  } catch (...) {
    report("memory");
    _exit(kModelCheckNotLoaded);
  }
  _exit(kModelCheckLoaded);
}

}  // namespace quillmor_speech
