#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build (g++ Release, installing under /usr: the
# program as the package ships it, with the optimiser's warnings as errors, and its scripted
# build), the Node.js client's type check and tests against that build, format and lint checks
# (clang-tidy, with clang's thread-safety analysis of the locking annotations), every test (the
# fuzz corpora replayed among them) under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, and the Debian package made from the plain build,
# unpacked and run. Each test runs once, in the build that checks the most, so that the run
# compiles the tests in two builds, not three.
# Warnings are errors in every build here. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

configure() {  # build-dir, build type, cmake arguments...
  local dir=$1 type=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DQUILLMOR_WERROR=ON "$@" >/dev/null
}

run_suite() {  # build-dir, build type, ctest arguments..., --, cmake arguments...
  local dir=$1 type=$2; shift 2
  local ctest_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do ctest_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  echo "== $dir"
  configure "$dir" "$type" "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
}

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# ThreadSanitizer sleeps 1 s at every exit by default, to catch threads racing with the exit;
# 0.1 s here: every test is a process of its own and many run the binary dozens of times, so the
# default sleep was most of the threaded suite's time.
export TSAN_OPTIONS="atexit_sleep_ms=100:halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_suppressions.txt"

echo "== build (g++ Release under /usr: the program, the package's tree, and its scripted build)"
# The package installs only the program's targets: cpack need not build the tests first.
configure build Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build build -j "$jobs" --target quillmor-speech quillmor-speech-scripted

echo "== clients/node (the Node.js client's types and tests, against the plain build)"
(cd clients/node && npm ci --no-audit --no-fund && npm run typecheck && npm test)

echo "== lint (.clang-format as a check on every source; .clang-tidy's checks and the thread-safety analysis, as errors, on the program)"
find src tests fuzz bench \( -name '*.cc' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 clang-format-14 --dry-run --Werror
run-clang-tidy-14 -p build -quiet "$PWD/src/" >/dev/null || {
  run-clang-tidy-14 -p build -quiet "$PWD/src/" 2>&1 | grep -E "error:|warning:" | head -40
  exit 1
}
# The sanitizer builds at -O1 with line tables alone: their reports still name file and line, and
# compiling, most of their time, is cheaper than at -O2 with full debug information.
sanitized=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
run_suite build-asan RelWithDebInfo -- -DQUILLMOR_SANITIZE=address "${sanitized[@]}"
# Under ThreadSanitizer, one real-recognizer session of each kind of threading: the bundled
# sample (reader, worker and result threads, partials, early passes, finals) and an installation
# before a session. The other real-recognizer sessions differ from the sample's only in the audio
# they carry, which one thread decodes; the ASan run has them.
tsan_skips='^ServeEndToEnd\.(QuietSpeech|MusicAndNoise|TheFinalComesFromTheSecondPass|SpeechAfterAShortPause|HostAudioAt44100Hz|DerivedDictionary)'
run_suite build-tsan RelWithDebInfo -L threaded -E "$tsan_skips" -- -DQUILLMOR_SANITIZE=thread \
  -DQUILLMOR_TESTS=threaded "${sanitized[@]}"

echo "== package (from the plain build, which installs under /usr)"
package=$(bash scripts/package.sh build | tail -n 1)
bash scripts/check_package.sh "$package"
