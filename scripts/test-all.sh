#!/usr/bin/env bash
# Builds and tests three ways: x86_64 under ASan+UBSan (with a short run of every fuzz target),
# the threaded tests under TSan, and 32-bit Arm under qemu. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
fail=0
step() { echo; echo "=== $*"; }

for preset in host-asan host-tsan armhf; do
  step "configure + build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The TSan build hands the engine four job workers of the tests' own (see tests/support).
export FENVO_TEST_JOB_WORKERS=4

step "test host-asan"
ctest --preset host-asan -j "$jobs" || fail=1

step "fuzz host-asan (short runs)"
bash scripts/run-fuzz.sh build/host-asan 20 || fail=1

step "test host-tsan (threaded tests)"
ctest --preset host-tsan -j "$jobs" || fail=1

step "test armhf (qemu-arm-static)"
FENVO_REQUIRE_CROSS_REFERENCE=1 ctest --preset armhf -j "$jobs" || fail=1

if [ "$fail" -ne 0 ]; then
  echo "FAILED"
  exit 1
fi
echo "all builds passed"
