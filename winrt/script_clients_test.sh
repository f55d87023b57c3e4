#!/usr/bin/env bash
# script_clients_test.sh SOURCE_DIR BUILD_DIR: the component as script clients use it, in a Wine
# prefix of this test's own (a fresh copy of a template prefix under BUILD_DIR/winrt, made once).
#  1. the stand-in runtime is installed (scripts/wine-runtime.sh) and the component library
#     registered by regsvr32;
#  2. the VBScript and the JScript client of winrt/clients run under cscript; each prints what it
#     got, which must be exactly the lines of its .expected file;
#  3. regsvr32 /u and the removal script leave no key of ours in the registry (read back by
#     export) and no process of ours in the prefix.
# Everything runs in the prefix's own wineserver, ended with `wineserver -k` for that prefix.
# A 32-bit build tree (BUILD_DIR/windows-bitness.txt says 32) runs the same with syswow64's
# regsvr32, reg and cscript. Wine runs through cmake/wine-run.sh, as the build's test programs do
# (it names the prefix, chooses the loader and keeps the address space layout fixed).
set -euo pipefail
source_dir=$(realpath "${1:?source dir}"); build_dir=$(realpath "${2:?build dir}")
template=$build_dir/winrt/prefix-template
prefix=$build_dir/winrt/script-clients-prefix
wine=$source_dir/cmake/wine-run.sh
# A failing program's status line from wine-run.sh, left out where a test compares output.
without_status() { grep -v '^wine-run: ' || true; }
bitness=64
[ ! -f "$build_dir/windows-bitness.txt" ] || bitness=$(tr -d '[:space:]' <"$build_dir/windows-bitness.txt")
case $bitness in 64) sysdir=system32 ;; 32) sysdir=syswow64 ;; *) echo "bitness '$bitness'?" >&2; exit 2 ;; esac
regsvr32="C:\\windows\\$sysdir\\regsvr32.exe"
reg="C:\\windows\\$sysdir\\reg.exe"
cscript="C:\\windows\\$sysdir\\cscript.exe"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8

fail() { echo "FAILED: $*" >&2; exit 1; }
in_prefix() { WINEPREFIX=$prefix "$@" </dev/null; }

# A prefix made once per build tree; each run starts from a copy of it.
if [ ! -f "$template/system.reg" ]; then
  rm -rf "$template"; mkdir -p "$template"
  WINEPREFIX=$template "$wine" "$template" wineboot --init </dev/null >/dev/null 2>&1
  WINEPREFIX=$template wineserver -k 2>/dev/null || true
  WINEPREFIX=$template wineserver -w 2>/dev/null || true
fi
in_prefix wineserver -k 2>/dev/null || true  # a run that was cut short
in_prefix wineserver -w 2>/dev/null || true
rm -rf "$prefix"; cp -a "$template" "$prefix"
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true' EXIT
"$source_dir/scripts/wine-prefix.sh" start "$prefix" </dev/null >/dev/null 2>&1

# Processes of this prefix running one of our programs, one "pid image" per line.
ours() {
  local pid command
  for pid in $(pgrep -f 'RedundancyStateService\.exe|cscript\.exe|regsvr32\.exe' || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -xF "WINEPREFIX=$prefix" >/dev/null || continue
    command=$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
    echo "$pid $command"
  done
}
# Every identifier and name that we register.
our_names=(
  27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D 1E38B2BE-1816-4282-8EF5-B96F8A5D60F2 3ED8F4FF-70A5-4D9F-8CD8-A0F5B1F32D3E
  C82855C0-7FE1-47AA-A877-786AC3D2FDB4 DF237816-78BC-487A-9F5D-7F86F88D94CB 1BD5174F-4D12-4572-A681-798E6FEFECA6
  EA35F3BF-BFE0-4CE6-913E-6BC89B3D6F21 5A788BA3-5D47-4152-BA0C-9DF1257BA557 F5BFD62D-58FB-44A3-9C7D-9AE200F06FE4
  B0D940B7-F7DC-4893-9564-5946FE9B2ED2 10226761-E6AB-4A73-9A98-587EFA4B6A23 45EFE382-E3AA-4D4C-986B-D3B853C196AD
  4562737B-3C19-465F-8FFD-CFDAFBF1A62D 1D739857-1A7C-4201-9B5E-79BC4C1FADB6 8D185B4D-DCCB-4DBF-9049-CA2CC922F74A
  95F6BC9E-DCB2-4481-926E-126576763B00 2518D914-7C17-462C-85D5-A7CE2946EC0A 4DA8191B-20BE-4D9D-ABA5-942F72D46535
  Oltrix.QvTTMx TTMx.StandinRuntime TTMxRuntime 'C:\\TTMx'
)
# The names of ours that the registry holds now, one per line.
registered() {
  local export=$prefix/drive_c/classes.reg name
  in_prefix "$wine" "$prefix" "$reg" export 'HKLM\Software\Classes' 'C:\classes.reg' /y >/dev/null 2>&1 || fail "reg export"
  iconv -f UTF-16LE -t UTF-8 "$export" >"$export.txt"
  for name in "${our_names[@]}"; do
    if grep -qiF -- "$name" "$export.txt"; then echo "$name"; fi
  done
  if in_prefix "$wine" "$prefix" "$reg" query 'HKLM\Software\TTMx' >/dev/null 2>&1; then echo 'HKLM\Software\TTMx'; fi
  rm -f "$export" "$export.txt"
}

start=$SECONDS
TTMX_MINGW_BUILD=$build_dir "$source_dir/scripts/wine-runtime.sh" install "$prefix" "$source_dir/winrt/clients/clients.plant" PC9 \
  || fail "install"
mkdir -p "$prefix/drive_c/TTMx" "$prefix/drive_c/TTMxClients"
cp "$build_dir/frame/QvTTMxServer.dll" "$prefix/drive_c/TTMx/"
cp "$source_dir"/winrt/clients/read_tags.{vbs,js} "$prefix/drive_c/TTMxClients/"
in_prefix "$wine" "$prefix" "$regsvr32" /s 'C:\TTMx\QvTTMxServer.dll' || fail "regsvr32 QvTTMxServer.dll"
echo "installed and registered in $((SECONDS - start)) s"

for client in read_tags.vbs read_tags.js; do
  in_prefix timeout 120 "$wine" "$prefix" "$cscript" //nologo "C:\\TTMxClients\\$client" >"$prefix/$client.crlf" 2>&1 \
    || { cat "$prefix/$client.crlf"; fail "$client ended with an error"; }
  tr -d '\r' <"$prefix/$client.crlf" >"$prefix/$client.out"
  diff -u "$source_dir/winrt/clients/$client.expected" "$prefix/$client.out" \
    || fail "$client printed other lines than winrt/clients/$client.expected"
  echo "$client: $(wc -l <"$prefix/$client.out") lines as expected"
done

# C++ clients: an apartment caller with the service in its own process, a host taken down, a
# package change, the service shut down and started afresh.
cp "$build_dir/winrt/winrt_installed_tests.exe" "$prefix/drive_c/TTMxClients/"
in_prefix timeout 120 "$wine" "$prefix" 'C:\TTMxClients\winrt_installed_tests.exe' >"$prefix/installed_tests.out" 2>&1 \
  || { cat "$prefix/installed_tests.out"; fail "winrt_installed_tests"; }
grep -E "^\[  PASSED  \]" "$prefix/installed_tests.out" || { cat "$prefix/installed_tests.out"; fail "winrt_installed_tests"; }
# Concurrent clients again, each run a process of its own (Wine's faults show once in some runs):
# TTMX_CONCURRENT_RUNS more runs, none unless set (the run above has them once; 20 in a row by
# hand). TTMX_CONCURRENT_WINEDEBUG sets Wine's channels for these runs (warn+seh names a fault).
concurrent=InstalledRuntime.ClientsInEveryApartmentReadThroughASwitchOver
for ((run = 1; run <= ${TTMX_CONCURRENT_RUNS:-0}; ++run)); do
  TTMX_WINEDEBUG=${TTMX_CONCURRENT_WINEDEBUG:--all} \
    in_prefix timeout 120 "$wine" "$prefix" 'C:\TTMxClients\winrt_installed_tests.exe' --gtest_filter="$concurrent" \
    >"$prefix/concurrent.out" 2>&1 || { cat "$prefix/concurrent.out"; fail "concurrent clients, run $run"; }
  grep -q '^\[  PASSED  \] 1 test\.' "$prefix/concurrent.out" || { cat "$prefix/concurrent.out"; fail "no concurrent clients' test ran"; }
done
echo "concurrent clients: $((run - 1)) more runs passed"
if [ "${TTMX_READ_COST:-0}" = 1 ]; then  # figures of one run, by hand
  cp "$build_dir/winrt/winrt_read_cost.exe" "$prefix/drive_c/TTMxClients/"
  in_prefix "$wine" "$prefix" 'C:\TTMxClients\winrt_read_cost.exe' | tr -d '\r'
fi

# The service program's verbs talk to the running service.
verbs=$(for verb in "master Plant7" "down PC7A" "switch Plant7" "up PC7A" "switch Plant7" "master Plant7" \
                    "unload Plant1"; do
  # shellcheck disable=SC2086  # the verb and its argument are two words
  in_prefix "$wine" "$prefix" 'C:\TTMxRuntime\RedundancyStateService.exe' $verb 2>&1 | without_status
  status=${PIPESTATUS[0]}; [ "$status" = 0 ] || echo "(exit $status)"
done | tr -d '\r')
expected_verbs='master Plant7: 0x00000000 S_OK PC7A
down PC7A: 0x00000000 S_OK
switch Plant7: 0x8007139F
(exit 1)
up PC7A: 0x00000000 S_OK
switch Plant7: 0x00000000 S_OK PC7A
master Plant7: 0x00000000 S_OK PC7A
unload Plant1: 0x80070057 E_INVALIDARG
(exit 1)'
diff -u <(echo "$expected_verbs") <(echo "$verbs") || fail "the service's verbs answered otherwise"
echo "service verbs: $(wc -l <<<"$verbs") lines as expected"

# A killed service: Wine keeps its classes registered, so a new client cannot create the component
# (RPC server unavailable, VBScript's error 0x1AD) and the service's verbs say how to recover; once
# the prefix's processes have ended, a client starts everything afresh.
service_pid=$(ours | awk '/RedundancyStateService/ { print $1 }')
[ -n "$service_pid" ] || fail "no service process to kill"
kill -9 "$service_pid"
for ((waited = 0; waited < 100; ++waited)); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.1; done
printf '%s\r\n' 'On Error Resume Next' 'Set mx = CreateObject("Oltrix.QvTTMx.1")' \
  'WScript.Echo "CreateObject: error " & Hex(Err.Number)' >"$prefix/drive_c/TTMxClients/create.vbs"
# Wine 8.0's 32-bit half now and then reports a fault of its own connection to the wineserver in
# that client ("wine client error:<thread>: sendmsg: Socket operation on non-socket", about 1 run
# in 35; a Windows program has no way to that socket): shown, not compared.
answer=$(in_prefix timeout 120 "$wine" "$prefix" "$cscript" //nologo 'C:\TTMxClients\create.vbs' 2>&1 | tr -d '\r')
grep '^wine client error:' <<<"$answer" >&2 || true
created=$(grep -v '^wine client error:' <<<"$answer" || true)
[ "$created" = "CreateObject: error 1AD" ] || fail "a client after the service was killed: '$created'"
gone=$(in_prefix "$wine" "$prefix" 'C:\TTMxRuntime\RedundancyStateService.exe' master Plant7 2>&1 | without_status | tr -d '\r') || true
[ "$gone" = "the service has gone but its classes are still registered (0x800706BA RPC server unavailable): under Wine end the prefix (wineserver -k) and start again" ] \
  || fail "the service's verbs after kill -9: '$gone'"
in_prefix wineserver -k 2>/dev/null || true
in_prefix wineserver -w 2>/dev/null || true
"$source_dir/scripts/wine-prefix.sh" start "$prefix" </dev/null >/dev/null 2>&1
# Its output through a pipe, as a user reads it: the service that this client starts must not hold
# the pipe open (Wine hands every process it starts the standard error of its parent, so that
# goes elsewhere).
WINEPREFIX=$prefix timeout 120 bash -c "'$wine' '$prefix' '$cscript' //nologo 'C:\\TTMxClients\\read_tags.vbs' 2>/dev/null </dev/null | tr -d '\r'" \
  >"$prefix/after-kill.out" || fail "the piped output of read_tags.vbs did not end"
diff -u "$source_dir/winrt/clients/read_tags.vbs.expected" "$prefix/after-kill.out" \
  || fail "read_tags.vbs after the prefix was restarted"
echo "killed service: clients fail with 0x800706BA and the verbs name the recovery; after it, clients read"

# Before removal the checks below must see what is there, or they could not fail.
[ "$(registered | wc -l)" -eq $((${#our_names[@]} + 1)) ] || { registered; fail "not every key of ours was found"; }
ours | grep -q RedundancyStateService || fail "the redundancy service's process was not found"

in_prefix "$wine" "$prefix" "$regsvr32" /u /s 'C:\TTMx\QvTTMxServer.dll' || fail "regsvr32 /u QvTTMxServer.dll"
rm -rf "$prefix/drive_c/TTMx" "$prefix/drive_c/TTMxClients"
TTMX_MINGW_BUILD=$build_dir "$source_dir/scripts/wine-runtime.sh" remove "$prefix" || fail "remove"
left=$(registered)
[ -z "$left" ] || fail "keys of ours are left after removal: $left"
running=$(ours)
[ -z "$running" ] || fail "processes of ours are left after removal: $running"
[ ! -e "$prefix/drive_c/windows/$sysdir/Oltrix50.dll" ] || fail "Oltrix50.dll is left"
echo "removed: no key and no process of ours left ($((SECONDS - start)) s in all)"

WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
trap - EXIT
rm -rf "$prefix"
