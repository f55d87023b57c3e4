#!/usr/bin/env bash
# wine-prefix.sh start|stop PREFIX
# start: creates PREFIX once, then keeps a persistent wineserver up with a warm-up run, so each
#        test program starts in a few milliseconds and ctest does not wait on inherited pipes.
# stop:  ends the wineserver of PREFIX (its registry is written to disk then).
set -euo pipefail
action=${1:?start or stop}; prefix=$(realpath -m "${2:?prefix}")  # wineserver needs an absolute path
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$(dirname "$0")/../cmake/wine-run.sh  # the way every Wine program of the tests runs
case $action in
  start)
    if [ ! -f "$prefix/system.reg" ]; then
      mkdir -p "$prefix"
      "$wine" "$prefix" wineboot --init </dev/null >/dev/null 2>&1
    fi
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p
    "$wine" "$prefix" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
  *) echo "usage: $0 start|stop PREFIX" >&2; exit 2 ;;
esac
