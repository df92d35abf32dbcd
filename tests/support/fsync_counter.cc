// A preloaded library for tests that count a program's fsync(2) calls: each call appends one
// byte to the file named by QUILLMOR_FSYNC_LOG (in every process that inherits the preload),
// then does the real fsync.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (const char* log = std::getenv("QUILLMOR_FSYNC_LOG")) {
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out >= 0) {
      (void)write(out, ".", 1);
      close(out);
    }
  }
  return real != nullptr ? real(fd) : -1;
}
