// The name of a signal as people read it in a message: "SIGTERM", "SIGSEGV", or "signal 99" for
// a number the system has no name for.
//
// Thread safety: a plain function.
#pragma once

#include <string>

namespace quillmor_speech {

std::string signalName(int signal);

}  // namespace quillmor_speech
