#include "platform/base/signal_name.h"

#include <cstring>

namespace quillmor_speech {

// sigabbrev_np gives the name without its SIG prefix, or null for an unknown number.
std::string signalName(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

}  // namespace quillmor_speech
