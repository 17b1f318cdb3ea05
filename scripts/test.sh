#!/usr/bin/env bash
# Installs what is missing, checks that includes run one way, builds, and runs every test:
#   1. the normal build (g++) with the whole suite,
#   2. a build without windows (-DAVLO_BUILD_GUI=OFF) with the core's and the headless
#      monitor's tests, and a check that its monitor links neither Qt Widgets nor Qt Gui,
#   3. the Debian package built, installed, run and removed again (as root),
#   4. an AddressSanitizer + UndefinedBehaviorSanitizer build (clang) with the whole suite
#      but the process-level endurance tests,
#   5. a ThreadSanitizer build (clang, without windows) with the threaded tests,
#   6. each fuzz target for a bounded time (AVLO_FUZZ_SECONDS, default 30).
# Set AVLO_QUICK=1 to run only step 1. Tests that need network namespaces run as root and
# skip with a reason otherwise (under CI=true they must run).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)

bash scripts/setup.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# Five builds on two cores: objects that an earlier build of the same sources made are taken
# from the compiler cache (paths inside the tree count relative to it, so another clone hits too).
export CCACHE_BASEDIR=$ROOT
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

configure_and_test() {  # dir, ctest label filter, ctest label exclusion, extra cmake args...
  local dir=$1 labels=$2 exclude=$3
  shift 3
  cmake -S "$ROOT" -B "$dir" -G Ninja -DAVLO_WERROR=$werror "${launcher[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  local filter=()
  [ -n "$labels" ] && filter=(-L "$labels")
  [ -n "$exclude" ] && filter+=(-LE "$exclude")
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" "${filter[@]}")
}

echo "== include layering =="
bash scripts/check-layering.sh

echo "== normal build =="
configure_and_test build "" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "${AVLO_QUICK:-0}" = "1" ]; then exit 0; fi

echo "== build without windows =="
configure_and_test build-nogui "core|headless" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAVLO_BUILD_GUI=OFF -DAVLO_BENCH=OFF
monitor=build-nogui/app/avlo-monitor
if ldd "$monitor" | grep -E 'libQt6(Widgets|Gui)'; then
  echo "$monitor links a windowing library" >&2
  exit 1
fi
echo "$monitor: no Qt Widgets, no Qt Gui"

echo "== Debian package =="
if [ "$(id -u)" -eq 0 ]; then
  bash tests/package/package_test.sh
else
  echo "package test skipped: it installs the package and needs root"
fi

echo "== address + undefined behaviour sanitizers =="
LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp" ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1 configure_and_test build-asan "" "soak" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DAVLO_SANITIZE=address,undefined -DAVLO_BENCH=OFF
# The two-minute soak under the sanitizers: the endurance tests above are left out only because
# of their timing; this one allows for the slower programs.
(cd build-asan && LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp" ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=print_stacktrace=1 ctest -R '^soak_test$' --output-on-failure)

# The GUI tests are left out here: Qt's own libraries are not built for the thread sanitizer,
# so the handing over of events between threads inside Qt is invisible to it and reported as
# races that are not there. The monitor core's tests run: what its worker threads hand over
# crosses under the program's own lock; tests/tsan.supp passes over the C library calls that
# Qt's own code makes. Built without windows: every threaded test that is not a GUI one is
# there too, and the windows' code, which none of them runs, is not built a fifth time.
echo "== thread sanitizer (threaded tests) =="
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp" \
  configure_and_test build-tsan threaded gui -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DAVLO_SANITIZE=thread -DAVLO_BENCH=OFF -DAVLO_BUILD_GUI=OFF

echo "== fuzzing =="
seconds=${AVLO_FUZZ_SECONDS:-30}
cmake -S "$ROOT" -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DAVLO_FUZZ=ON -DBUILD_TESTING=OFF -DAVLO_BENCH=OFF -DAVLO_BUILD_GUI=OFF "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$JOBS" --target status_fuzz discovery_fuzz framing_fuzz ini_fuzz smtp_reply_fuzz http_request_fuzz
for target in status discovery framing ini smtp_reply http_request; do
  work=$(mktemp -d)
  cp "fuzz/corpus/$target"/* "$work"/
  echo "fuzz: $target for ${seconds}s"
  "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>&1 | tail -n 3
  rm -rf "$work"
done
echo "all test stages passed"
