#!/usr/bin/env bash
# wine-runtime.sh install PREFIX PLANTFILE [LOCALHOST] | remove PREFIX
# Installs the stand-in runtime of the Windows build into the Wine prefix PREFIX, or removes it:
#   C:\windows\<sysdir>\Oltrix50.dll            the runtime library and its in-process classes
#   C:\TTMxRuntime\RedundancyStateService.exe   the redundancy service, a local server
#   C:\TTMxRuntime\plant.txt                    the plant file (a copy of PLANTFILE)
#   HKLM\Software\TTMx\StandinRuntime           PlantFile, LocalHost ("this computer", default PC9)
# and registers the classes and type libraries (regsvr32, the service's /RegServer). Removal stops
# a running service, unregisters everything and deletes the files and the key. The product library
# is registered apart from this, with regsvr32.
#
# The binaries come from the Windows build tree TTMX_MINGW_BUILD (default build/mingw of this
# tree). Its bitness (<tree>/windows-bitness.txt, 64 when absent) decides where each part goes: a
# 64-bit tree into system32 and the 64-bit registry view, a 32-bit one into syswow64 and the 32-bit
# view, each registered by that directory's regsvr32.exe and reg.exe. TTMX_MINGW32_BUILD names a
# 32-bit tree whose Oltrix50.dll is installed beside the first tree's (side by side: the service
# stays the first tree's, the installation key is written into both views).
# Wine runs through cmake/wine-run.sh, as the tests' programs do.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
action=${1:?install or remove}; prefix=$(realpath -m "${2:?prefix}")
build=${TTMX_MINGW_BUILD:-$root/build/mingw}
export WINEPREFIX=$prefix WINEDEBUG=-all
wine=("$root/cmake/wine-run.sh" "$prefix")  # Wine without address space randomization
dir="$prefix/drive_c/TTMxRuntime"
service='C:\TTMxRuntime\RedundancyStateService.exe'
key='HKLM\Software\TTMx'

# The system directory of a build tree's bitness.
sysdir_of() {
  local bitness=64
  [ ! -f "$1/windows-bitness.txt" ] || bitness=$(tr -d '[:space:]' <"$1/windows-bitness.txt")
  case $bitness in
    64) echo system32 ;;
    32) echo syswow64 ;;
    *) echo "wine-runtime: $1/windows-bitness.txt says '$bitness', not 32 or 64" >&2; exit 2 ;;
  esac
}
trees=("$build")
[ -z "${TTMX_MINGW32_BUILD:-}" ] || trees+=("$TTMX_MINGW32_BUILD")
sysdirs=()
for tree in "${trees[@]}"; do sysdirs+=("$(sysdir_of "$tree")"); done
if ((${#trees[@]} == 2)) && [ "${sysdirs[1]}" != syswow64 ]; then
  echo "wine-runtime: TTMX_MINGW32_BUILD=${trees[1]} is not a 32-bit build tree" >&2; exit 2
fi
tool() { echo "C:\\windows\\$1\\$2"; }  # tool SYSDIR NAME.exe

case $action in
  install)
    plant=${3:?plant file}; localhost=${4:-PC9}
    mkdir -p "$dir"
    cp "$build/winrt/RedundancyStateService.exe" "$dir/"
    cp "$plant" "$dir/plant.txt"
    for i in "${!trees[@]}"; do
      sysdir=${sysdirs[$i]}
      cp "${trees[$i]}/frame/Oltrix50.dll" "$prefix/drive_c/windows/$sysdir/Oltrix50.dll"
      "${wine[@]}" "$(tool "$sysdir" reg.exe)" add "$key\\StandinRuntime" /v PlantFile /d 'C:\TTMxRuntime\plant.txt' /f >/dev/null
      "${wine[@]}" "$(tool "$sysdir" reg.exe)" add "$key\\StandinRuntime" /v LocalHost /d "$localhost" /f >/dev/null
      # A 32-bit process sees syswow64 as system32: the registered path is the same in both views.
      "${wine[@]}" "$(tool "$sysdir" regsvr32.exe)" /s 'C:\windows\system32\Oltrix50.dll'
    done
    "${wine[@]}" "$service" /RegServer >/dev/null
    ;;
  remove)
    if [ -f "$dir/RedundancyStateService.exe" ]; then
      "${wine[@]}" "$service" stop >/dev/null
      "${wine[@]}" "$service" /UnregServer >/dev/null
    fi
    for i in "${!trees[@]}"; do
      sysdir=${sysdirs[$i]}
      if [ -f "$prefix/drive_c/windows/$sysdir/Oltrix50.dll" ]; then
        "${wine[@]}" "$(tool "$sysdir" regsvr32.exe)" /u /s 'C:\windows\system32\Oltrix50.dll'
        rm -f "$prefix/drive_c/windows/$sysdir/Oltrix50.dll"
      fi
      "${wine[@]}" "$(tool "$sysdir" reg.exe)" delete "$key" /f >/dev/null 2>&1 || true  # absent when never installed
    done
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 install PREFIX PLANTFILE [LOCALHOST] | remove PREFIX" >&2; exit 2 ;;
esac
