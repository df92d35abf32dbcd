// A preloaded library for tests of a program that cannot start threads: pthread_create fails
// with EAGAIN, as it does when the process or address-space limit is reached, once the number
// of threads given by QUILLMOR_THREADS_ALLOWED (0 when unset) have been started.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

std::atomic<long> started{0};

long allowed() {
  const char* text = std::getenv("QUILLMOR_THREADS_ALLOWED");
  return text != nullptr ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (real == nullptr || started.fetch_add(1) >= allowed()) return EAGAIN;
  return real(thread, attributes, start, argument);
}
