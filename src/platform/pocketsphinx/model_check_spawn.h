// Starting the model check's child (model_check.h): this program run again with the check's
// arguments (model_check_report.h), its report's pipe on the child's descriptor
// kModelCheckReportFd, /dev/null on its stdin, stdout and stderr, no other descriptor, no
// blocked signal, and the signals this program ignores or handles back at their defaults.
//
// Thread safety: posix_spawn, never a bare fork: may run on any thread, in several at once.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/base/file_descriptor.h"
#include "platform/base/status.h"
#include "platform/models/model_store.h"

namespace quillmor_speech {

// A running child: its process, and the read end of its report's pipe.
struct CheckChild {
  pid_t pid = -1;
  FileDescriptor report;
};

// Starts `program` as the child that loads `files`, its address space limited to 2 GiB plus
// twice the model's bytes (no limit in sanitizer builds, whose child runs without the
// sanitizer's own SIGSEGV and SIGBUS handlers, so that it crashes as the plain program does).
// Fails with the system's reason when the pipe or the process cannot be had.
StatusOr<CheckChild> startCheckChild(const std::string& program, const ModelFiles& files);

}  // namespace quillmor_speech
