#!/usr/bin/env bash
# wine-runtime.sh install PREFIX PLANTFILE [LOCALHOST] | remove PREFIX
# Installs the stand-in runtime of the Windows build into the Wine prefix PREFIX, or removes it:
#   C:\windows\system32\Oltrix50.dll            the runtime library and its in-process classes
#   C:\TTMxRuntime\RedundancyStateService.exe   the redundancy service, a local server
#   C:\TTMxRuntime\plant.txt                    the plant file (a copy of PLANTFILE)
#   HKLM\Software\TTMx\StandinRuntime           PlantFile, LocalHost ("this computer", default PC9)
# and registers the classes and type libraries (regsvr32, the service's /RegServer). Removal stops
# a running service, unregisters everything and deletes the files and the key. The binaries come
# from the mingw build (TTMX_MINGW_BUILD, default build/mingw of this tree). The product library
# is registered apart from this, with regsvr32.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
action=${1:?install or remove}; prefix=$(realpath -m "${2:?prefix}")
build=${TTMX_MINGW_BUILD:-$root/build/mingw}
export WINEPREFIX=$prefix WINEDEBUG=-all
wine=("$root/cmake/wine-run.sh" "$prefix")  # Wine without address space randomization
dir="$prefix/drive_c/TTMxRuntime"
library="$prefix/drive_c/windows/system32/Oltrix50.dll"
service='C:\TTMxRuntime\RedundancyStateService.exe'
key='HKLM\Software\TTMx'

case $action in
  install)
    plant=${3:?plant file}; localhost=${4:-PC9}
    mkdir -p "$dir"
    cp "$build/frame/Oltrix50.dll" "$library"
    cp "$build/winrt/RedundancyStateService.exe" "$dir/"
    cp "$plant" "$dir/plant.txt"
    "${wine[@]}" reg add "$key\\StandinRuntime" /v PlantFile /d 'C:\TTMxRuntime\plant.txt' /f >/dev/null
    "${wine[@]}" reg add "$key\\StandinRuntime" /v LocalHost /d "$localhost" /f >/dev/null
    "${wine[@]}" regsvr32 /s 'C:\windows\system32\Oltrix50.dll'
    "${wine[@]}" "$service" /RegServer >/dev/null
    ;;
  remove)
    if [ -f "$dir/RedundancyStateService.exe" ]; then
      "${wine[@]}" "$service" stop >/dev/null
      "${wine[@]}" "$service" /UnregServer >/dev/null
    fi
    if [ -f "$library" ]; then
      "${wine[@]}" regsvr32 /u /s 'C:\windows\system32\Oltrix50.dll'
      rm -f "$library"
    fi
    "${wine[@]}" reg delete "$key" /f >/dev/null 2>&1 || true  # absent when never installed
    rm -rf "$dir"
    ;;
  *) echo "usage: $0 install PREFIX PLANTFILE [LOCALHOST] | remove PREFIX" >&2; exit 2 ;;
esac
