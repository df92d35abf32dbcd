// The model check's child (model_check.h): loads a model's three parts and reports each step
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
#include <string>

#include "platform/pocketsphinx/engine_factory.h"
#include "platform/pocketsphinx/language_model_load.h"
#include "platform/pocketsphinx/model_check.h"
#include "platform/pocketsphinx/model_check_report.h"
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

// Loads the three parts, reporting each step, and ends the process.
[[noreturn]] void loadTheModel(const std::string& acousticModel, const std::string& dictionary,
                               const std::string& languageModel) {
  report("step 0");
  ConfigHandle config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acousticModel.c_str(), "-logfn",
                                  "/dev/null", nullptr));
  if (!config) notLoaded();
  DecoderHandle decoder(ps_init(config.get()));
  if (!decoder) notLoaded();
  report("rate " + rateText(cmd_ln_float_r(config.get(), "-samprate")));
  report("step 1");
  if (ps_load_dict(decoder.get(), dictionary.c_str(), nullptr, nullptr) != 0) notLoaded();
  report("step 2");
  const LanguageModel model = readLanguageModel(languageModel, config.get());
  if (!model.model) notLoaded();
  // Searched as the session's decoder searches its language model.
  if (ps_set_lm(decoder.get(), "_default", model.model.get()) != 0 ||
      ps_set_search(decoder.get(), "_default") != 0) {
    notLoaded();
  }
  report("ok");
  _exit(kModelCheckLoaded);  // the process ends here: nothing loaded needs releasing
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
    loadTheModel(argv[4], argv[5], argv[6]);
  } catch (...) {
    report("memory");
    _exit(kModelCheckNotLoaded);
  }
  _exit(kModelCheckLoaded);
}

}  // namespace quillmor_speech
