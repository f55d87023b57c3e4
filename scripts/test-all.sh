#!/usr/bin/env bash
# The one test command: installs what is missing, builds every way and runs every suite.
#   native  - Linux, gcc
#   asan    - Linux, AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan    - Linux, ThreadSanitizer
#   mingw32 - 32-bit Windows DLLs and programs (mingw-w64 i686), run by Wine's 32-bit half in a
#             64-bit prefix
#   mingw   - the same for 64-bit Windows, and the installer package with both builds' libraries
#   clang-tsa - clang's thread-safety analysis: compiles the production libraries (kit, frame,
#             core, multiplexer object, component library) and the core's test support (which
#             writes a test core's guarded settings) with -Wthread-safety -Werror, so every
#             lock annotation (GUARDED_BY, REQUIRES, EXCLUDES, ACQUIRE/RELEASE, the lock order)
#             is checked; it runs no suite, the other presets do
#   fuzz    - clang, the fuzz targets under libFuzzer with ASan+UBSan, each for TTMX_FUZZ_SECONDS
# Usage: scripts/test-all.sh [preset...]   (default: all seven)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/install-deps.sh || exit 1

presets=("$@")
((${#presets[@]})) || presets=(native asan tsan mingw32 mingw clang-tsa fuzz)  # mingw32 first: the package carries its library
jobs=$(nproc)
declare -A outcome
failed=0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_preset() {
  local p=$1 dir=$root/build/$1
  echo "==================== [$p] configure + build ===================="
  cmake --preset "$p" >"$dir.configure.log" 2>&1 || { mkdir -p "$(dirname "$dir")"; cat "$dir.configure.log"; return 1; }
  cmake --build --preset "$p" -j "$jobs" || return 1
  [ "$p" = clang-tsa ] && return 0  # the check is the compilation
  echo "==================== [$p] tests ===================="
  if [[ $p == mingw* ]]; then
    ./scripts/wine-prefix.sh start "$dir/wineprefix" || return 1
    # No address space randomization for anything the tests start: the test scripts with Wine
    # prefixes of their own call Wine directly (cmake/wine-run.sh says why Wine needs this).
    local fixed_layout=(setarch -R)
    setarch -R true 2>/dev/null || fixed_layout=()
    "${fixed_layout[@]}" ctest --preset "$p" -j "$jobs" </dev/null 2>&1 | tee "$dir.ctest.log"
    local rc=${PIPESTATUS[0]}
    ./scripts/wine-prefix.sh stop "$dir/wineprefix"
    return $rc
  fi
  ctest --preset "$p" -j "$jobs" </dev/null 2>&1 | tee "$dir.ctest.log"
  return "${PIPESTATUS[0]}"
}

# Adds the preset's ctest counts to the totals.
passed=0; failed_tests=0
count_tests() {
  local log=$root/build/$1.ctest.log line total bad
  [ -f "$log" ] || return 0
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  [ -n "$line" ] || return 0
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed_tests=$((failed_tests + bad))
}

mkdir -p build
for p in "${presets[@]}"; do
  start=$SECONDS
  rm -f "$root/build/$p.ctest.log"
  if run_preset "$p"; then outcome[$p]="passed"; else outcome[$p]="FAILED"; failed=1; fi
  outcome[$p]+=" ($((SECONDS - start)) s)"
  count_tests "$p"
done

echo "==================== summary ===================="
for p in "${presets[@]}"; do printf '  %-9s %s\n' "$p" "${outcome[$p]}"; done
if ((failed)); then
  echo "RESULT: FAILED"
  echo "Total: $passed passed, $failed_tests failed"
  exit 1
fi
echo "RESULT: all suites passed"
echo "Total: $passed passed, $failed_tests failed"
