/*
 * Holds the process's one engine description behind an atomic pointer. installModelDescription
 * sets it by compare-and-swap and modelDescription reads it; either ends the process through
 * builtWrong when misused.
 */
#include "platform/models/model_description.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quillmor_speech {

namespace {

std::atomic<const ModelDescription*> installed{nullptr};

[[noreturn]] void builtWrong(const char* what) {
  std::fputs(what, stderr);
  std::abort();
}

}  // namespace

void installModelDescription(const ModelDescription& description) {
  const ModelDescription* expected = nullptr;
  // A failed exchange loads the current pointer into expected, so installing the same address a
  // second time returns quietly.
  if (installed.compare_exchange_strong(expected, &description) || expected == &description) {
    return;
  }
  builtWrong("quillmor-speech: a second engine's model description was installed\n");
}

const ModelDescription& modelDescription() {
  const ModelDescription* description = installed.load(std::memory_order_acquire);
  if (description == nullptr) {
    builtWrong(
        "quillmor-speech: a model was looked up before the engine's description was "
        "installed\n");
  }
  return *description;
}

}  // namespace quillmor_speech
