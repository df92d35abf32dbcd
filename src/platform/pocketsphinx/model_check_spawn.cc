#include "platform/pocketsphinx/model_check_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/base/posix_error.h"
#include "platform/models/model_completeness.h"
#include "platform/models/search_settings.h"
#include "platform/pocketsphinx/model_check_report.h"
#include "platform/pocketsphinx/model_description.h"

extern char** environ;

namespace quillmor_speech {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::uint64_t kBaseAddressSpace = std::uint64_t{2} << 30;

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The bytes of the model's files, as far as they can be examined: those of the acoustic model
// folder as the completeness check lists it, the dictionary and the language model.
std::uint64_t modelBytes(const ModelFiles& files) {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  std::error_code error;
  std::vector<std::string> paths = {files.dictionary, files.languageModel};
  for (const ModelFolderEntry& entry :
       listModelFolder(files.acousticModel, acousticModelPart()).entries) {
    if (!entry.isFolder) paths.push_back(entry.path);
  }
  for (const std::string& file : paths) {
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error) total += size;
  }
  return total;
}

// The child's environment: this process's, except that in a sanitizer build the sanitizer's own
// handlers of SIGSEGV and SIGBUS are turned off, so that the child crashes as the plain program
// does instead of reporting the crash as an abort or an exit status.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable)
    variables.emplace_back(*variable);
  if (!kSanitized) return variables;
  for (const std::string name : {"ASAN_OPTIONS=", "TSAN_OPTIONS="}) {
    auto found = std::find_if(variables.begin(), variables.end(),
                              [&](const std::string& v) { return v.rfind(name, 0) == 0; });
    if (found == variables.end()) found = variables.insert(variables.end(), name);
    *found +=
        (found->size() > name.size() ? ":" : "") + std::string("handle_segv=0:handle_sigbus=0");
  }
  return variables;
}

// The report's pipe first: descriptors 0 to 2 may be it when the host closed them.
void addChildDescriptors(SpawnActions& actions, int reportWriteEnd) {
  posix_spawn_file_actions_adddup2(actions.get(), reportWriteEnd, kModelCheckReportFd);
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), kModelCheckReportFd + 1);
}

// This program blocks or ignores signals that the child must take as any program does.
void addChildSignals(SpawnAttributes& attributes) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGXCPU, SIGSEGV, SIGBUS}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Pointers to the strings' characters, ended by a null pointer, as exec takes them.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

StatusOr<CheckChild> startCheckChild(const std::string& program, const ModelFiles& files) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return posixError("cannot check that the model loads", errno);
  FileDescriptor readEnd(ends[0]);
  const FileDescriptor writeEnd(ends[1]);
  SpawnActions actions;
  addChildDescriptors(actions, writeEnd.get());
  SpawnAttributes attributes;
  addChildSignals(attributes);

  const std::uint64_t addressSpace = kSanitized ? 0 : kBaseAddressSpace + 2 * modelBytes(files);
  std::vector<std::string> arguments = {
      program,
      kModelCheckModeArgument,
      std::to_string(getpid()),
      std::to_string(addressSpace),
      files.acousticModel,
      files.dictionary,
      files.languageModel,
      searchSettingsJson(files.search, pocketSphinxModelDescription()).dump()};
  std::vector<std::string> variables = childEnvironment();
  const std::vector<char*> argv = pointersTo(arguments);
  const std::vector<char*> envp = pointersTo(variables);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), actions.get(), attributes.get(),
                                  argv.data(), envp.data());
  if (spawned != 0) return posixError("cannot start the check that the model loads", spawned);
  // The write end closes as this returns: the report ends when the child's copy does.
  return CheckChild{child, std::move(readEnd)};
}

}  // namespace quillmor_speech
