#include "platform/pocketsphinx/model_check_report.h"

#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "platform/base/signal_name.h"
#include "platform/pocketsphinx/model_check.h"

namespace quillmor_speech {

namespace {

// What each step's failure says: the part it loads, and what the part does not do.
const char* const kStepFailures[] = {
    "the acoustic model does not load", "the dictionary does not load",
    "the language model does not load", "the model does not decode audio"};

// The library's message with each part's path shortened to its last name, so that where the
// model lies (an installation's work folder) does not show.
std::string withShortPaths(std::string text, const ModelFiles& files) {
  for (const std::string& path : {files.acousticModel, files.dictionary, files.languageModel}) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (path.empty() || name.empty()) continue;
    for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
      text.replace(at, path.size(), name);
      at += name.size();
    }
  }
  return text;
}

// Why the child did not load the model, from its report and how it ended.
std::string failureReason(const ChildReport& said, int status, const ModelFiles& files) {
  const std::string lastError = withShortPaths(said.lastError, files);
  const bool decoding = said.step == 3;
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGXCPU) {
      return "it took more than " + std::to_string(kModelCheckSeconds) +
             " s of processor time to " + (decoding ? "decode" : "load");
    }
    return "the speech library crashed on it (" + signalName(WTERMSIG(status)) + ")";
  }
  if (said.fatal) {
    return "the speech library stopped on a fatal error" +
           (lastError.empty() ? std::string() : ": " + lastError);
  }
  if (said.outOfMemory || said.libraryExited) {
    return std::string("the speech library ran out of memory ") +
           (decoding ? "decoding with it" : "loading it");
  }
  if (said.failed) return lastError.empty() ? "the speech library could not read it" : lastError;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return "its check ended without an answer (status " + std::to_string(code) + ")";
}

}  // namespace

void ChildReport::read(const std::string& line) {
  if (line.rfind("rate ", 0) == 0) {
    rate = line.substr(5);
  } else if (line.rfind("step ", 0) == 0 && line.size() == 6 && line[5] >= '0' && line[5] <= '3') {
    step = line[5] - '0';
  } else if (line.rfind("unusable ", 0) == 0) {
    unusable = line.substr(9);
  } else if (line.rfind("error ", 0) == 0) {
    lastError = line.substr(6);
  } else if (line.rfind("fatal ", 0) == 0) {
    lastError = line.substr(6);
    fatal = true;
  } else if (line == "failed") {
    failed = true;
  } else if (line == "memory") {
    outOfMemory = true;
  } else if (line == "exit") {
    libraryExited = true;
  } else if (line == "ok") {
    loaded = true;
  }
}

Status checkOutcome(const ChildEnd& end, const std::string& expectedRate, const ModelFiles& files) {
  const ChildReport& said = end.said;
  const int status = end.waitStatus;
  if (!end.timedOut && said.loaded && WIFEXITED(status) &&
      WEXITSTATUS(status) == kModelCheckLoaded) {
    // A feat.params that this program reads otherwise than the library would have the
    // recognizer run at a rate the model is not loaded for.
    if (said.rate != expectedRate) {
      return Status::error("the speech library reads the acoustic model's sample rate as " +
                           (said.rate.empty() ? std::string("?") : said.rate) + " Hz, not the " +
                           expectedRate + " Hz of its feat.params");
    }
    return Status::ok();
  }
  const std::string failure =
      said.step >= 0 ? kStepFailures[said.step] : std::string("the model does not load");
  if (end.timedOut) {
    return Status::error(failure + ": it took more than " + std::to_string(kModelCheckSeconds) +
                         " s");
  }
  // Settings the child found unusable, once it ended as it does on them (not by a crash).
  if (!said.unusable.empty() && !WIFSIGNALED(status) && !said.fatal) {
    return Status::error(said.unusable);
  }
  std::string reason = failure + ": " + failureReason(said, status, files);
  const bool outOfMemory =
      !WIFSIGNALED(status) && !said.fatal && (said.outOfMemory || said.libraryExited);
  return outOfMemory ? Status::noMemory(std::move(reason)) : Status::error(std::move(reason));
}

}  // namespace quillmor_speech
