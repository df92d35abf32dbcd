/*
 * Runs a program in a forked child with its stdin, stdout and stderr on pipes, and drives it from
 * one poll loop that feeds input in nonblocking chunks, collects both outputs, applies the time
 * limit, the timed or output-triggered signal and the early closes of either pipe, then reaps the
 * child with wait4 for its status and peak RSS. runBinary and runBinaryLeavingInput both go
 * through the internal run; the latter writes all input before the fork and afterwards reads back
 * what the child left in the pipe.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace quillmor_speech {

namespace {

// Copies the parent's environment, dropping each entry whose name is an option key, then appends
// the option pairs, so an override replaces the inherited value instead of duplicating it: parent
// HOME=/a with option {"HOME", "/b"} yields a single HOME=/b.
std::vector<std::string> childEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& [key, value] : options.env) {
      if (entry.rfind(key + "=", 0) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  return env;
}

RunResult run(const std::string& path, const std::vector<std::string>& arguments,
              const std::string& input, const RunOptions& options, std::string* unread) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the child from inheriting the other pipe ends (dup2 clears the flag on 0
  // to 2), so it holds no write end of its own stdout or stderr, and EOF arrives once it exits.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  if (unread) {
    // The whole input sits in the pipe before the child starts, so that what the child does not
    // read can be read back afterwards.
    fcntl(inPipe[1], F_SETPIPE_SZ, 1 << 20);
  }
  // Built before the fork, so the child only calls dup2, signal, execve and _exit; the char
  // pointers point into argvStrings and envStrings, which outlive the child's exec.
  std::vector<std::string> argvStrings{path};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = childEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  size_t written = 0;
  // In this mode every byte goes into the enlarged pipe now, before the child exists, and the
  // write end stays open in the parent.
  if (unread) {
    while (written < input.size()) {
      ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
      if (n <= 0) throw std::runtime_error("input does not fit the pipe");
      written += static_cast<size_t>(n);
    }
  }

  auto started = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // An ignored SIGPIPE would survive execve; restoring the default makes a write to a closed
    // stdout end the child with SIGPIPE unless it changes that itself.
    signal(SIGPIPE, SIG_DFL);
    execve(path.c_str(), argv.data(), envp.data());
    // Reached only when execve fails; _exit skips the copied parent's atexit handlers and stdio
    // flushes, and the parent sees status 127.
    _exit(127);
  }
  // The parent's copies of the write ends must go, or reads would never see EOF.
  close(outPipe[1]);
  close(errPipe[1]);
  int inWrite = inPipe[1];
  if (!unread) close(inPipe[0]);
  // With nothing to feed and no request to keep it open, stdin closes at once so the child reads
  // EOF immediately.
  if (!unread && input.empty() && !options.keepStdinOpen) {
    close(inWrite);
    inWrite = -1;
  }
  // Nonblocking so a full pipe never stalls the loop: a partial write advances `written` and the
  // rest waits for the next POLLOUT.
  if (inWrite >= 0 && !unread) fcntl(inWrite, F_SETFL, O_NONBLOCK);

  RunResult result;
  int outFd = outPipe[0], errFd = errPipe[0];
  if (options.stdoutClosed) {
    close(outFd);
    outFd = -1;
  }
  int status = 0;
  bool exited = false;
  struct rusage usage {};
  // Runs until both output pipes are closed and the child is reaped, or the time limit is hit.
  while (outFd >= 0 || errFd >= 0 || !exited) {
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // SIGKILL then a blocking wait4 reaps the child; output still in the pipes is left unread.
    if (elapsed > options.timeoutSeconds) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      wait4(pid, &status, 0, &usage);
      exited = true;
      break;
    }
    // Not yet reaped here, so the pid is still the child's.
    const bool signalPending = options.signal != 0 && !result.signalSent;
    if (signalPending &&
        ((options.signalAfterSeconds >= 0 && elapsed >= options.signalAfterSeconds) ||
         (options.signalWhen && options.signalWhen(result.out)))) {
      kill(pid, options.signal);
      result.signalSent = true;
    }
    // The wait below ends in time for a signal due at a given moment.
    double waitSeconds = 0.05;
    // Shortens the wait so a due signal is not late: signalAfterSeconds 1.0 at elapsed 0.98 waits
    // 0.02 s instead of 0.05; a past moment gives 0.
    if (signalPending && !result.signalSent && options.signalAfterSeconds >= 0) {
      waitSeconds = std::clamp(options.signalAfterSeconds - elapsed, 0.0, waitSeconds);
    }
    // With both pipes closed there is nothing to poll, so exit is checked with WNOHANG and the
    // loop sleeps at most 2 ms, keeping the limit and signal checks running.
    if (outFd < 0 && errFd < 0) {
      pid_t w = wait4(pid, &status, WNOHANG, &usage);
      if (w == pid) {
        exited = true;
        break;
      }
      usleep(static_cast<useconds_t>(std::min(waitSeconds, 0.002) * 1e6));
      continue;
    }
    std::vector<pollfd> fds;
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    bool feeding = !unread && inWrite >= 0 && written < input.size();
    if (feeding) fds.push_back({inWrite, POLLOUT, 0});
    // 0.05 s gives 50,000,000 ns, the timespec {0, 50000000}.
    const auto nanoseconds = static_cast<long>(waitSeconds * 1e9);
    const timespec timeout{nanoseconds / 1'000'000'000, nanoseconds % 1'000'000'000};
    int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) break;
    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (p.fd == inWrite) {
        // An error or hangup on the write end means the child closed its stdin; feeding stops.
        if (p.revents & (POLLERR | POLLHUP)) {
          close(inWrite);
          inWrite = -1;
          continue;
        }
        ssize_t n =
            write(inWrite, input.data() + written, std::min<size_t>(input.size() - written, 65536));
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          close(inWrite);
          inWrite = -1;
        }
        continue;
      }
      char buffer[65536];
      // One read per ready descriptor per pass; data pending with POLLHUP is read first and EOF
      // comes on a later pass.
      ssize_t n = read(p.fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = p.fd == outFd ? result.out : result.err;
        sink.append(buffer, static_cast<size_t>(n));
        // The whole read is kept before closing, so out can exceed the threshold: 100 with a
        // 4096-byte read keeps all 4096.
        if (p.fd == outFd && options.closeStdoutAfter &&
            result.out.size() >= options.closeStdoutAfter) {
          close(outFd);
          outFd = -1;
          result.stdoutClosedEarly = true;
        }
      } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        close(p.fd);
        if (p.fd == outFd) outFd = -1;
        if (p.fd == errFd) errFd = -1;
      }
    }
    // Once all input is written, stdin closes at once, or, with keepStdinOpen, only after
    // closeStdinAfterSeconds; without that time it stays open until the loop ends.
    const bool stdinTimeUp =
        options.closeStdinAfterSeconds > 0 && elapsed >= options.closeStdinAfterSeconds;
    if (!unread && inWrite >= 0 && written >= input.size() &&
        (!options.keepStdinOpen || stdinTimeUp)) {
      close(inWrite);
      inWrite = -1;
      siginfo_t ended{};  // whether the child has ended, left for wait4 to reap
      // WNOWAIT only peeks, leaving the status and rusage for wait4; si_pid 0 means the child is
      // still running, and only then is the stdout count recorded.
      if (options.keepStdinOpen && waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == 0) {
        result.outReadWhenStdinClosed = static_cast<long>(result.out.size());
      }
    }
  }
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (outFd >= 0) close(outFd);
  if (errFd >= 0) close(errFd);
  if (inWrite >= 0 && !unread) close(inWrite);
  // The parent's write end is closed and the read end drained without blocking until empty,
  // collecting the bytes the child never consumed.
  if (unread) {
    close(inPipe[1]);
    fcntl(inPipe[0], F_SETFL, O_NONBLOCK);
    char buffer[65536];
    ssize_t n;
    while ((n = read(inPipe[0], buffer, sizeof buffer)) > 0) {
      unread->append(buffer, static_cast<size_t>(n));
    }
    close(inPipe[0]);
  }
  // ru_maxrss comes from wait4 and is in kilobytes on Linux.
  result.peakRssKb = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    // A child that exited just before the SIGKILL still counts as not having ended normally.
    result.exitedNormally = !result.timedOut;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

void expectEndedByItself(const RunResult& run, int status) {
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(run.exitedNormally) << "signal " << run.signal;
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.err, "");
}

RunResult runBinary(const std::string& path, const std::vector<std::string>& arguments,
                    const std::string& input, const RunOptions& options) {
  return run(path, arguments, input, options, nullptr);
}

RunResult runBinaryLeavingInput(const std::string& path, const std::vector<std::string>& arguments,
                                const std::string& input, std::string& unread,
                                const RunOptions& options) {
  // Cleared so it holds only this run's leftovers.
  unread.clear();
  return run(path, arguments, input, options, &unread);
}

std::string readFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
  // Truncates, replacing any earlier contents.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quillmor_speech
