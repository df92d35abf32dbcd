#include "output/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "output/output.h"
#include "output/process.h"

namespace quillmor_speech {

namespace {

sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The watch that has no thread of its own, if any.
std::atomic<TerminationWatch*> threadlessWatch{nullptr};

}  // namespace

void blockTerminationSignals() {
  sigset_t set = terminationSet();
  sigaddset(&set, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationWatch::TerminationWatch(std::function<void(int)> handler, WatchThread thread)
    : handler_(std::move(handler)) {
  sigset_t set = terminationSet();
  signals_ = FileDescriptor(signalfd(-1, &set, SFD_CLOEXEC));
  if (!signals_.valid()) throwErrno("signalfd");
  stop_ = FileDescriptor(eventfd(0, EFD_CLOEXEC));
  if (!stop_.valid()) throwErrno("eventfd");
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    if (thread == WatchThread::required) throw;
    threadlessWatch.store(this);
  }
}

TerminationWatch::~TerminationWatch() {
  if (!thread_.joinable()) {
    threadlessWatch.store(nullptr);
    return;
  }
  std::uint64_t one = 1;
  while (write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

void awaitTermination() {
  if (TerminationWatch* watch = threadlessWatch.load()) {
    // The signal is pending, so the read returns it at once; when the process is ending by
    // another thread's last line instead, the read waits until it has ended.
    signalfd_siginfo info;
    ssize_t n;
    do {
      n = read(watch->signals_.get(), &info, sizeof info);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof info)) watch->handler_(static_cast<int>(info.ssi_signo));
  }
  for (;;) pause();
}

void TerminationWatch::run() {
  for (;;) {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A signal that came before the stop is handled first: the command it interrupts may have
    // ended only because this thread ran late.
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      ssize_t n = read(signals_.get(), &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) handler_(static_cast<int>(info.ssi_signo));
      continue;
    }
    if (fds[1].revents != 0) return;
  }
}

namespace {
std::atomic<bool> ending{false};
}  // namespace

bool terminationUnderway() {
  if (ending.load()) return true;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

void failWithLastLine(const std::string& code, const std::string& message) {
  ending.store(true);
  std::optional<std::string> line;
  try {
    line = encodeEventLine(
        Event{{"code", code}, {"message", message}, {"type", std::string("error")}});
  } catch (...) {
    // no memory for the line: the status alone tells the host
  }
  stdoutLock.lock();  // never released: the process ends holding it
  // The run's closing line is out: it has succeeded, and nothing may follow that line.
  if (closingEventWritten()) exitNow(0);
  if (line) writeAllOrExit(STDOUT_FILENO, line->data(), line->size());
  exitNow(1);
}

void interruptRead(int fd, pthread_t reader) {
  int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (empty >= 0) {
    dup2(empty, fd);
    close(empty);
  }
  pthread_kill(reader, kWakeSignal);
}

void acceptWakeSignal() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns EINTR
  sigaction(kWakeSignal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kWakeSignal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace quillmor_speech
