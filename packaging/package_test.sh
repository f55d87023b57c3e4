#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR BUILD32_DIR CASE: the installer package under Wine, each case
# in a prefix of its own (a fresh copy of a template prefix under BUILD_DIR/packaging), with the
# stand-in runtime installed first (scripts/wine-runtime.sh), as an administrator would have it:
#   prepare         builds the packages and the template prefix once (the other cases' fixture)
#   install-remove  msiexec /i: the 32-bit and the 64-bit script client read; the registry holds in
#                   both views exactly what the two libraries' own registration (regsvr32, in a
#                   second prefix) writes, and the file tree exactly the two libraries; msiexec /x:
#                   registry and file tree equal to the snapshot taken before the install
#   upgrade         the package over an older version: one product listed, the files replaced,
#                   the clients read
#   repair          a repair after the 32-bit library and a key of the 64-bit class were deleted:
#                   both restored, the clients read
#   side-by-side    a 32-bit and a 64-bit client at once, each loading its own library, both
#                   following a switch-over; unregistering one bitness leaves the other working
#   runtime-package the stand-in runtime's package with the component's: both clients read; both
#                   removed, the prefix is as before
#   refused         a package path that does not exist, an older version over this one and a
#                   second build of this version: each ends with the installer's error and
#                   changes nothing
# Every Wine call names the prefix; the case ends that prefix's wineserver.
set -euo pipefail
source_dir=$(realpath "${1:?source dir}"); build_dir=$(realpath "${2:?build dir}")
build32=$(realpath "${3:?32-bit build dir}"); case=${4:?case}
work=$build_dir/packaging
template=$work/prefix-template
wine=/usr/lib/wine/wine64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
package=$work/QvTTMx-$version.msi

fail() { echo "FAILED: $*" >&2; exit 1; }

if [ "$case" = prepare ]; then
  for file in frame/QvTTMxServer.dll frame/Oltrix50.dll packaging/side_by_side_client.exe; do
    [ -f "$build32/$file" ] || fail "no $file in $build32: build the mingw32 preset first"
  done
  cmake --build "$build_dir" --target ttmx_package ttmx_package_older ttmx_package_rebuilt ttmx_runtime_package
  if [ ! -f "$template/system.reg" ]; then
    rm -rf "$template"; mkdir -p "$template"
    WINEPREFIX=$template "$wine" wineboot --init </dev/null >/dev/null 2>&1
    WINEPREFIX=$template wineserver -k 2>/dev/null || true
    WINEPREFIX=$template wineserver -w 2>/dev/null || true
  fi
  echo "packages built, template prefix ready ($(du -k "$package" | cut -f1) KiB package)"
  exit 0
fi

# A fresh prefix of this case's own (NAME under the work folder), its server running: $new_prefix.
prefixes=()
fresh_prefix() {
  new_prefix=$work/$case-$1
  WINEPREFIX=$new_prefix wineserver -k 2>/dev/null || true  # a run that was cut short
  WINEPREFIX=$new_prefix wineserver -w 2>/dev/null || true
  rm -rf "$new_prefix"; cp -a "$template" "$new_prefix"
  prefixes+=("$new_prefix")
  "$source_dir/scripts/wine-prefix.sh" start "$new_prefix" </dev/null >/dev/null 2>&1
}
# Ends the case's prefixes and removes them (each is over a gigabyte), unless TTMX_KEEP_PREFIX is
# set: then a failed case's prefixes stay for a look.
end_prefixes() {
  local status=$? prefix
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
    if ((status != 0)) && [ -n "${TTMX_KEEP_PREFIX:-}" ]; then
      echo "kept: $prefix" >&2
    else
      rm -rf "$prefix"
    fi
  done
}
trap end_prefixes EXIT
in_prefix() { local prefix=$1; shift; WINEPREFIX=$prefix "$@" </dev/null; }

# The stand-in runtime of both bitnesses (the 64-bit service serves both).
install_runtime() {
  local prefix=$1
  TTMX_MINGW_BUILD=$build_dir TTMX_MINGW32_BUILD=$build32 \
    "$source_dir/scripts/wine-runtime.sh" install "$prefix" "$source_dir/winrt/clients/clients.plant" PC9 \
    >/dev/null || fail "installing the stand-in runtime"
}

# Wine's script host registers its own type library on its first run in a prefix: both script
# hosts run once before a snapshot, so that a later comparison sees only what the package did.
warm_up_script_hosts() {
  local prefix=$1 cscript
  echo 'WScript.Echo "ready"' >"$prefix/drive_c/warm_up.vbs"
  for cscript in 'C:\windows\system32\cscript.exe' 'C:\windows\syswow64\cscript.exe'; do
    in_prefix "$prefix" "$wine" "$cscript" //nologo 'C:\warm_up.vbs' >/dev/null 2>&1 || fail "$cscript did not start"
  done
  rm -f "$prefix/drive_c/warm_up.vbs"
}

# Puts a package into the prefix as C:\packages\NAME.
stage() { mkdir -p "$1/drive_c/packages"; cp "$2" "$1/drive_c/packages/$3"; }
# msiexec ARGS... in the prefix; prints the exit status (Wine hands on its low byte).
msiexec_status() {
  local prefix=$1; shift
  local status=0
  in_prefix "$prefix" "$wine" msiexec "$@" /qn >/dev/null 2>&1 || status=$?
  echo "$status"
}

# Whether the prefix's redundancy service process ends within 20 s.
service_ended() {
  local prefix=$1 pid tries
  for ((tries = 0; tries < 200; ++tries)); do
    local running=0
    for pid in $(pgrep -f 'RedundancyStateService\.exe' || true); do
      { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" && running=1
    done
    ((running)) || return 0
    sleep 0.1
  done
  return 1
}

# The redundancy service's program where the runtime was installed.
service_program='C:\TTMxRuntime\RedundancyStateService.exe'

# The README's script under the 64-bit and the 32-bit cscript: the lines of its .expected file.
# The service is stopped after each run, so each starts from the plant file's pair states.
clients_read() {
  local prefix=$1 cscript out
  mkdir -p "$prefix/drive_c/TTMxClients"
  cp "$source_dir/winrt/clients/read_tags.vbs" "$prefix/drive_c/TTMxClients/"
  for cscript in 'C:\windows\system32\cscript.exe' 'C:\windows\syswow64\cscript.exe'; do
    out=$prefix/client.out
    in_prefix "$prefix" timeout 120 "$wine" "$cscript" //nologo 'C:\TTMxClients\read_tags.vbs' >"$out.crlf" 2>&1 \
      || { cat "$out.crlf"; fail "$cscript ended with an error"; }
    tr -d '\r' <"$out.crlf" >"$out"
    diff -u "$source_dir/winrt/clients/read_tags.vbs.expected" "$out" \
      || fail "$cscript read_tags.vbs printed other lines than winrt/clients/read_tags.vbs.expected"
    in_prefix "$prefix" "$wine" "$service_program" stop >/dev/null 2>&1 || true
    service_ended "$prefix" || fail "the redundancy service did not end after 'stop'"
  done
  rm -rf "$prefix/drive_c/TTMxClients" "$out" "$out.crlf"
  echo "the 64-bit and the 32-bit cscript read what winrt/clients/read_tags.vbs.expected says"
}

# Both registry views of HKLM\Software (one line per key, one per value: "VIEW KEY" and
# "VIEW KEY | VALUE") and the file tree of drive C ("file PATH"), sorted.
snapshot_lines() {
  local prefix=$1 view
  for view in 64 32; do
    rm -f "$prefix/drive_c/snapshot.reg"
    in_prefix "$prefix" "$wine" reg export 'HKLM\Software' 'C:\snapshot.reg' /y /reg:$view >/dev/null 2>&1 \
      || fail "reg export /reg:$view"
    iconv -f UTF-16LE -t UTF-8 "$prefix/drive_c/snapshot.reg" | tr -d '\r' | awk -v view="$view" '
      /^\[/ { key = $0; print view " " key; next }
      /^$/ { next }
      key != "" { print view " " key " | " $0 }'
  done
  rm -f "$prefix/drive_c/snapshot.reg"
  (cd "$prefix/drive_c" && find . -print | sed 's/^/file /')
}
snapshot() { snapshot_lines "$1" 2>/dev/null | LC_ALL=C sort; }

# The lines of a snapshot that name the component's class, ProgIDs, type library or interface.
component_lines() {
  grep -iE '^(64|32) \[HKEY_LOCAL_MACHINE\\Software\\(Wow6432Node\\)?Classes\\(Wow6432Node\\)?(CLSID\\\{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D\}|Oltrix\.QvTTMx(\.1)?|TypeLib\\\{1E38B2BE-1816-4282-8EF5-B96F8A5D60F2\}|Interface\\\{3ED8F4FF-70A5-4D9F-8CD8-A0F5B1F32D3E\})(\\|\])' \
    "$1" || true
}

# The keys the Windows Installer keeps for itself may stay behind, empty, after a removal (Wine
# creates them on its first install; Windows has them from the start); anything else must be as
# before.
unexpected_after_removal() {
  local before=$1 after=$2
  LC_ALL=C comm -3 "$before" "$after" | grep -vE \
    '^	(64|32) \[HKEY_LOCAL_MACHINE\\Software\\(Classes\\Installer|Microsoft\\Windows\\CurrentVersion\\Installer)(\\[^]|]*)?\]$|^	file \./windows/Installer$' \
    || true
}

# The registration that the two libraries write themselves, at the paths where the package puts
# them: regsvr32 of each bitness in a prefix of its own. Writes the lines to $work/$case-expected.
reference_registration() {
  local prefix dir
  fresh_prefix reference; prefix=$new_prefix
  for dir in 'Program Files/TTMx' 'Program Files (x86)/TTMx'; do mkdir -p "$prefix/drive_c/$dir"; done
  cp "$build_dir/frame/QvTTMxServer.dll" "$prefix/drive_c/Program Files/TTMx/"
  cp "$build32/frame/QvTTMxServer.dll" "$prefix/drive_c/Program Files (x86)/TTMx/"
  cp "$build_dir/frame/Oltrix50.dll" "$prefix/drive_c/windows/system32/"
  cp "$build32/frame/Oltrix50.dll" "$prefix/drive_c/windows/syswow64/"
  in_prefix "$prefix" "$wine" 'C:\windows\syswow64\regsvr32.exe' /s 'C:\Program Files (x86)\TTMx\QvTTMxServer.dll' \
    || fail "regsvr32 of the 32-bit library"
  in_prefix "$prefix" "$wine" 'C:\windows\system32\regsvr32.exe' /s 'C:\Program Files\TTMx\QvTTMxServer.dll' \
    || fail "regsvr32 of the 64-bit library"
  snapshot "$prefix" >"$work/$case-reference.snapshot"
  component_lines "$work/$case-reference.snapshot" >"$work/$case-expected"
}

# The two libraries where the package puts them are the build's.
libraries_in_place() {
  local prefix=$1
  cmp -s "$build_dir/frame/QvTTMxServer.dll" "$prefix/drive_c/Program Files/TTMx/QvTTMxServer.dll" \
    || fail "Program Files\\TTMx\\QvTTMxServer.dll is not the 64-bit library"
  cmp -s "$build32/frame/QvTTMxServer.dll" "$prefix/drive_c/Program Files (x86)/TTMx/QvTTMxServer.dll" \
    || fail "Program Files (x86)\\TTMx\\QvTTMxServer.dll is not the 32-bit library"
}

# "DisplayName DisplayVersion" of each installed product named like ours.
products() {
  local prefix=$1
  rm -f "$prefix/drive_c/products.reg"
  in_prefix "$prefix" "$wine" reg export 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    'C:\products.reg' /y >/dev/null 2>&1 || true
  [ -f "$prefix/drive_c/products.reg" ] || return 0
  iconv -f UTF-16LE -t UTF-8 "$prefix/drive_c/products.reg" | tr -d '\r' | awk -F'"' '
    /^\[/ { if (name ~ /QvTTMx/) print name " " version; name = ""; version = "" }
    $2 == "DisplayName" { name = $4 }
    $2 == "DisplayVersion" { version = $4 }
    END { if (name ~ /QvTTMx/) print name " " version }'
  rm -f "$prefix/drive_c/products.reg"
}

# Where the package puts the library of a bitness, below C:\.
library_folder() { if [ "$1" = 64 ]; then echo 'Program Files'; else echo 'Program Files (x86)'; fi; }

# Runs the side-by-side clients of the given bitnesses at once; once each has read, switches the
# Plant7 pair over through the runtime's control and lets them go on. Each must have loaded the
# package's library of its bitness and seen the pair's host change.
run_clients() {
  local prefix=$1 clients=$1/drive_c/TTMxClients bits pid tries ready before after expected
  shift
  local pids=()
  rm -f "$clients/go"
  for bits in "$@"; do
    : >"$clients/client$bits.out"
    in_prefix "$prefix" timeout 120 "$wine" "C:\\TTMxClients\\client$bits.exe" 'C:\TTMxClients\go' \
      >"$clients/client$bits.out" 2>&1 &
    pids+=($!)
  done
  for ((tries = 0; tries < 600; ++tries)); do
    ready=0
    for bits in "$@"; do grep -q '^host ' "$clients/client$bits.out" && ready=$((ready + 1)); done
    ((ready == $#)) && break
    sleep 0.1
  done
  before=$(grep -m1 '^host ' "$clients/client$1.out" | tr -d '\r' | cut -d' ' -f2 || true)
  after=$(in_prefix "$prefix" "$wine" 'C:\TTMxRuntime\RedundancyStateService.exe' switch Plant7 2>&1 | tr -d '\r' \
          | awk '{ print $NF }' || true)
  touch "$clients/go"
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  [ -n "$before" ] && [ -n "$after" ] && [ "$before" != "$after" ] || fail "no switch-over from '$before' to '$after'"
  for bits in "$@"; do
    expected="library C:\\$(library_folder $bits)\\TTMx\\QvTTMxServer.dll
host $before
host $after"
    diff -u <(echo "$expected") <(tr -d '\r' <"$clients/client$bits.out") || fail "the $bits-bit client"
  done
}

start=$SECONDS
case $case in
  install-remove)
    reference_registration
    expected=$(cat "$work/$case-expected")
    [ -n "$expected" ] || fail "the libraries' own registration wrote nothing"
    fresh_prefix msi; prefix=$new_prefix
    install_runtime "$prefix"
    stage "$prefix" "$package" QvTTMx.msi
    warm_up_script_hosts "$prefix"
    snapshot "$prefix" >"$work/$case-before.snapshot"
    status=$(msiexec_status "$prefix" /i 'C:\packages\QvTTMx.msi')
    [ "$status" = 0 ] || fail "msiexec /i ended with status $status"
    snapshot "$prefix" >"$work/$case-installed.snapshot"
    diff -u <(echo "$expected") <(component_lines "$work/$case-installed.snapshot") \
      || fail "the package's registration differs from the libraries' own (- regsvr32, + package)"
    new_files=$(LC_ALL=C comm -13 "$work/$case-before.snapshot" "$work/$case-installed.snapshot" | grep '^file ' \
                | grep -v '^file \./windows/Installer' || true)
    expected_files='file ./Program Files (x86)/TTMx
file ./Program Files (x86)/TTMx/QvTTMxServer.dll
file ./Program Files/TTMx
file ./Program Files/TTMx/QvTTMxServer.dll'
    diff -u <(echo "$expected_files") <(echo "$new_files") || fail "the package installed other files"
    libraries_in_place "$prefix"
    echo "installed: $(wc -l <<<"$expected") registry lines as the libraries' own registration, the two libraries"
    clients_read "$prefix"

    status=$(msiexec_status "$prefix" /x 'C:\packages\QvTTMx.msi')
    [ "$status" = 0 ] || fail "msiexec /x ended with status $status"
    snapshot "$prefix" >"$work/$case-removed.snapshot"
    left=$(component_lines "$work/$case-removed.snapshot")
    [ -z "$left" ] || fail "registry lines of the component are left after removal: $left"
    changed=$(unexpected_after_removal "$work/$case-before.snapshot" "$work/$case-removed.snapshot")
    [ -z "$changed" ] || fail "after removal the registry or the files differ from before the install
(first column: only before; second: only after):
$changed"
    echo "removed: both registry views and the file tree as before the install"
    ;;
  upgrade)
    fresh_prefix msi; prefix=$new_prefix
    install_runtime "$prefix"
    stage "$prefix" "$work/QvTTMx-older.msi" older.msi
    stage "$prefix" "$package" QvTTMx.msi
    status=$(msiexec_status "$prefix" /i 'C:\packages\older.msi')
    [ "$status" = 0 ] || fail "installing the older version ended with status $status"
    [ "$(products "$prefix")" = "QvTTMx Tag Table Multiplexer 0.9.0.1" ] || fail "older version not listed: $(products "$prefix")"
    rm "$prefix/drive_c/Program Files/TTMx/QvTTMxServer.dll"  # a file the upgrade must bring back
    status=$(msiexec_status "$prefix" /i 'C:\packages\QvTTMx.msi')
    [ "$status" = 0 ] || fail "the upgrade ended with status $status"
    listed=$(products "$prefix")
    [ "$listed" = "QvTTMx Tag Table Multiplexer $version" ] || fail "after the upgrade the products are: $listed"
    libraries_in_place "$prefix"
    echo "upgraded: one product listed ($listed), the libraries in place"
    clients_read "$prefix"
    ;;
  repair)
    fresh_prefix msi; prefix=$new_prefix
    install_runtime "$prefix"
    stage "$prefix" "$package" QvTTMx.msi
    status=$(msiexec_status "$prefix" /i 'C:\packages\QvTTMx.msi')
    [ "$status" = 0 ] || fail "msiexec /i ended with status $status"
    snapshot "$prefix" >"$work/$case-installed.snapshot"
    rm "$prefix/drive_c/Program Files (x86)/TTMx/QvTTMxServer.dll"
    in_prefix "$prefix" "$wine" reg delete 'HKLM\Software\Classes\CLSID\{27D3E6D4-14FE-4EEB-9B66-BAD971DDD59D}\InprocServer32' \
      /f /reg:64 >/dev/null || fail "reg delete"
    # Windows documents `msiexec /fa PACKAGE|PRODUCTCODE`; Wine's msiexec does not implement /f
    # (a product code: "not implemented", a package: 1605). The installer's REINSTALL and
    # REINSTALLMODE properties are the same repair: every file ("a"), the registry ("m", "u").
    status=$(msiexec_status "$prefix" /i 'C:\packages\QvTTMx.msi' REINSTALL=ALL REINSTALLMODE=amus)
    [ "$status" = 0 ] || fail "the repair ended with status $status"
    snapshot "$prefix" >"$work/$case-repaired.snapshot"
    diff -u <(component_lines "$work/$case-installed.snapshot") <(component_lines "$work/$case-repaired.snapshot") \
      || fail "the repair did not restore the registration"
    libraries_in_place "$prefix"
    echo "repaired: the deleted 32-bit library and the 64-bit class's server key are back"
    clients_read "$prefix"
    ;;
  refused)
    fresh_prefix msi; prefix=$new_prefix
    stage "$prefix" "$package" QvTTMx.msi
    stage "$prefix" "$work/QvTTMx-older.msi" older.msi
    stage "$prefix" "$work/QvTTMx-rebuilt.msi" rebuilt.msi
    snapshot "$prefix" >"$work/$case-before.snapshot"
    status=$(msiexec_status "$prefix" /i 'C:\packages\missing.msi')
    [ "$status" != 0 ] || fail "a package path that does not exist was accepted"
    snapshot "$prefix" >"$work/$case-after.snapshot"
    diff -u "$work/$case-before.snapshot" "$work/$case-after.snapshot" || fail "a refused package changed the prefix"
    echo "a missing package: status $status, nothing changed"

    status=$(msiexec_status "$prefix" /i 'C:\packages\QvTTMx.msi')
    [ "$status" = 0 ] || fail "msiexec /i ended with status $status"
    snapshot "$prefix" >"$work/$case-before.snapshot"
    for other in older rebuilt; do
      status=$(msiexec_status "$prefix" /i "C:\\packages\\$other.msi")
      # 1603 (ERROR_INSTALL_FAILURE): a launch condition refused it; Wine hands on the low byte.
      [ "$status" = $((1603 & 255)) ] || fail "the $other package over this version ended with status $status"
      snapshot "$prefix" >"$work/$case-after.snapshot"
      diff -u "$work/$case-before.snapshot" "$work/$case-after.snapshot" || fail "the refused $other package changed the prefix"
      echo "the $other package over this version: refused with the installer's error, nothing changed"
    done
    [ "$(products "$prefix")" = "QvTTMx Tag Table Multiplexer $version" ] || fail "products: $(products "$prefix")"
    ;;
  side-by-side)
    fresh_prefix msi; prefix=$new_prefix
    install_runtime "$prefix"
    stage "$prefix" "$package" QvTTMx.msi
    status=$(msiexec_status "$prefix" /i 'C:\packages\QvTTMx.msi')
    [ "$status" = 0 ] || fail "msiexec /i ended with status $status"
    clients=$prefix/drive_c/TTMxClients
    mkdir -p "$clients"
    cp "$build_dir/packaging/side_by_side_client.exe" "$clients/client64.exe"
    cp "$build32/packaging/side_by_side_client.exe" "$clients/client32.exe"
    run_clients "$prefix" 64 32
    echo "a 64-bit and a 32-bit client at once: each its own library, both followed the switch-over"

    # Each bitness's own unregistration leaves the other one working.
    for bits in 32 64; do
      if [ $bits = 64 ]; then tools=system32 other=32; else tools=syswow64 other=64; fi
      in_prefix "$prefix" "$wine" "C:\\windows\\$tools\\regsvr32.exe" /u /s "C:\\$(library_folder $bits)\\TTMx\\QvTTMxServer.dll" \
        || fail "regsvr32 /u of the $bits-bit library"
      run_clients "$prefix" $other
      rm -f "$clients/go"; touch "$clients/go"
      if in_prefix "$prefix" timeout 120 "$wine" "C:\\TTMxClients\\client$bits.exe" 'C:\TTMxClients\go' \
           >"$clients/gone.out" 2>&1; then
        fail "the $bits-bit client still created the component after its library's unregistration"
      fi
      in_prefix "$prefix" "$wine" "C:\\windows\\$tools\\regsvr32.exe" /s "C:\\$(library_folder $bits)\\TTMx\\QvTTMxServer.dll" \
        || fail "regsvr32 of the $bits-bit library"
      echo "the $bits-bit library unregistered: the $other-bit client works, the $bits-bit one: $(head -n 1 "$clients/gone.out" | tr -d '\r')"
    done
    ;;
  runtime-package)
    # The stand-in runtime's package and the component's, nothing else: both clients read, and
    # removing both packages leaves the prefix as before.
    fresh_prefix msi; prefix=$new_prefix
    stage "$prefix" "$work/TTMxStandinRuntime-$version.msi" runtime.msi
    stage "$prefix" "$package" QvTTMx.msi
    warm_up_script_hosts "$prefix"
    snapshot "$prefix" >"$work/$case-before.snapshot"
    for name in runtime QvTTMx; do
      status=$(msiexec_status "$prefix" /i "C:\\packages\\$name.msi")
      [ "$status" = 0 ] || fail "msiexec /i $name.msi ended with status $status"
    done
    service_program='C:\Program Files\TTMxRuntime\RedundancyStateService.exe'
    clients_read "$prefix"
    for name in QvTTMx runtime; do
      status=$(msiexec_status "$prefix" /x "C:\\packages\\$name.msi")
      [ "$status" = 0 ] || fail "msiexec /x $name.msi ended with status $status"
    done
    service_ended "$prefix" || fail "the redundancy service is still running after the removal"
    snapshot "$prefix" >"$work/$case-removed.snapshot"
    changed=$(unexpected_after_removal "$work/$case-before.snapshot" "$work/$case-removed.snapshot")
    [ -z "$changed" ] || fail "after removing both packages the registry or the files differ from before
(first column: only before; second: only after):
$changed"
    echo "removed both packages: both registry views and the file tree as before"
    ;;
  *) fail "unknown case $case" ;;
esac
rm -f "$work/$case"-*.snapshot "$work/$case-expected"
echo "$case passed in $((SECONDS - start)) s"
