#!/usr/bin/env bash
# wine-run.sh PREFIX PROGRAM [ARGS...]: the Windows build's emulator (test programs, their discovery).
# Runs PROGRAM under Wine in PREFIX. Wine's own messages are off except the errors of its loader and
# memory set-up, which name the cause when a program cannot start (TTMX_WINEDEBUG sets other
# channels, e.g. TTMX_WINEDEBUG=+process,+module,+seh). A non-zero status gets one line on standard
# error with the status and the run time, so a failure in the ctest log tells a program that failed
# its tests from one that never ran. Wine hands on only the low byte of a Windows exit code: 53
# (0x35) is 0xC0000135, a DLL that was not found; 128 + N is Linux signal N.
#
# Wine runs without address space randomization (setarch -R). Debian's Wine has no preloader, so
# the kernel puts the loader's heap anywhere in the gigabyte above the loader (0x7d000000); about
# one start in ten thousand that heap covers 0x7ffe0000, where Wine must map the shared user data,
# and Wine ends the process with status 1 before the program runs ("failed to map the shared user
# data: c0000018"). Without randomization the heap starts right behind the loader.
prefix=${1:?prefix}
shift
started=$EPOCHREALTIME
fixed_layout=(setarch -R)
if ! setarch -R true 2>/dev/null; then  # personality() refused, as in some container profiles
  echo "wine-run: address space randomization stays on (setarch -R refused)" >&2
  fixed_layout=()
fi
WINEPREFIX=$prefix WINEDEBUG=${TTMX_WINEDEBUG:--all,err+module,err+virtual} \
  "${fixed_layout[@]}" /usr/lib/wine/wine64 "$@"
status=$?
if ((status != 0)); then
  ended=$EPOCHREALTIME
  micros=$((10#${ended//[.,]/} - 10#${started//[.,]/}))
  signal=""
  ((status > 128)) && signal=" (signal $(kill -l $((status - 128)) 2>/dev/null))"
  printf 'wine-run: %s ended with status %d (0x%02x)%s after %d.%03d s\n' "${1##*/}" "$status" "$status" \
    "$signal" $((micros / 1000000)) $((micros / 1000 % 1000)) >&2
fi
exit "$status"
