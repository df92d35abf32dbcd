#include "platform/pocketsphinx/model_check.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/pocketsphinx/model_check_report.h"
#include "platform/pocketsphinx/model_check_spawn.h"
#include "platform/pocketsphinx/model_rate.h"

namespace quillmor_speech {

namespace {

// How watching the child's report ended.
enum class Watch { childEnded, readFailed, timedOut, cancelled };

// Reads the child's report into `said` until the child closes it, the check's time runs out or
// `cancelled` returns true (asked every 100 ms).
Watch watchChild(int report, ChildReport& said, const std::function<bool()>& cancelled) {
  std::string pending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kModelCheckSeconds);
  for (;;) {
    pollfd ready{report, POLLIN, 0};
    const int events = poll(&ready, 1, 100);
    if (events > 0) {
      char buffer[4096];
      const ssize_t got = read(report, buffer, sizeof buffer);
      if (got == 0) return Watch::childEnded;
      if (got > 0) {
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
          said.read(pending.substr(0, end));
          pending.erase(0, end + 1);
        }
        if (pending.size() > 4096) pending.clear();  // no line of the child's is that long
      } else if (errno != EINTR && errno != EAGAIN) {
        return Watch::readFailed;
      }
    } else if (events < 0 && errno != EINTR) {
      return Watch::readFailed;
    }
    if (cancelled && cancelled()) return Watch::cancelled;
    if (std::chrono::steady_clock::now() >= deadline) return Watch::timedOut;
  }
}

}  // namespace

Status checkModelLoads(const std::string& program, const ModelFiles& files,
                       const std::function<bool()>& cancelled) {
  // A rate the recognizer does not run at is refused before anything is loaded.
  const StatusOr<double> rate = acousticModelSampleRate(files.acousticModel);
  if (!rate) return rate.status();
  if (std::optional<std::string> problem = sampleRateProblem(*rate)) {
    return Status::error(*problem);
  }
  StatusOr<CheckChild> child = startCheckChild(program, files);
  if (!child) return child.status();
  ChildEnd end;
  const Watch watch = watchChild(child->report.get(), end.said, cancelled);
  if (watch != Watch::childEnded) kill(child->pid, SIGKILL);
  while (waitpid(child->pid, &end.waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (watch == Watch::cancelled) return Status::error("cancelled");
  end.timedOut = watch == Watch::timedOut;
  return checkOutcome(end, rateText(*rate), files);
}

}  // namespace quillmor_speech
