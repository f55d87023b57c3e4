#!/usr/bin/env bash
# The main job: installs what is missing, builds only the demo host (ttmx_host) and runs it over
# the embedded default plant. Steps go to standard output, the system's trace to standard error.
# Usage: scripts/run-host.sh [--windows] [host options: --plant FILE, --interactive, --help, ...]
#   --windows  build the Windows program (mingw preset) and run it under Wine, in a Wine prefix
#              of its own inside the build tree, stopped again afterwards.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
preset=native
if [ "${1:-}" = --windows ]; then preset=mingw; shift; fi
./scripts/install-deps.sh || exit 1

build=$root/build/$preset
mkdir -p "$root/build"
cmake --preset "$preset" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build --preset "$preset" --target ttmx_host -j "$(nproc)" >"$build.host-build.log" 2>&1 ||
  { cat "$build.host-build.log"; exit 1; }

if [ "$preset" = native ]; then
  exec "$build/host/ttmx_host" "$@"
fi
# A prefix of its own, so a test run in the build's prefix is never stopped under it.
prefix=$build/wineprefix-host
./scripts/wine-prefix.sh start "$prefix" || exit 1
"$root/cmake/wine-run.sh" "$prefix" "$build/host/ttmx_host.exe" "$@"
rc=$?
./scripts/wine-prefix.sh stop "$prefix"
exit $rc
