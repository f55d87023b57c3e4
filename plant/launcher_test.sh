#!/usr/bin/env bash
# The launcher (scripts/plant.sh) on loopback addresses: it signals only its own processes, it
# keeps to its own nftables table, its checks hold under a reader that stops early, and it refuses
# what it does not know with exit status 2.
#   launcher_test.sh LAUNCHER PLANT_PROGRAMS WORK_DIRECTORY NETWORK_BASE PORT
# NETWORK_BASE (127.N) and PORT are this build tree's own; the two plants take 127.N and 127.N+1.
# Exit 77 (skipped) without root or nft: isolation needs both.
set -uo pipefail
launcher=$1 programs=$2 work=$3 network=$4 port=$5
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

if [ "$(id -u)" != 0 ] || ! command -v nft >/dev/null; then
  echo "skipped: the launcher's isolation needs root and nft"
  exit 77
fi

rm -rf "$work"; mkdir -p "$work"
decoy=""
cleanup() {
  for p in a b; do TTMX_PLANT_DIR=$work/$p TTMX_PLANT_BIN=$programs "$launcher" down >/dev/null 2>&1; done
  [ -n "$decoy" ] && kill "$decoy" 2>/dev/null
}
trap cleanup EXIT

# The launcher on plant A or B: plant a|b ARGS...
plant() { local p=$1; shift; TTMX_PLANT_DIR=$work/$p TTMX_PLANT_BIN=$programs "$launcher" "$@"; }
status_line() { plant "$1" status | awk -v h="$2" '$1 == h'; }
is_isolated() { [[ $(status_line "$1" "$2") == *", isolated"* ]]; }
pid_of() { read -r pid _ < "$work/$1/$2.pid"; echo "$pid"; }
alive() { kill -0 "$1" 2>/dev/null && [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
ended() { ! alive "$1"; }
exit_status() { local want=$1; shift; "$@" >/dev/null 2>&1; [ $? = "$want" ]; }

base=${network#127.}
plant a up --network "$network" --port "$port" >/dev/null || { echo "FAIL: plant A did not come up"; exit 1; }
plant b up --network "127.$((base + 1))" --port "$port" >/dev/null || { echo "FAIL: plant B did not come up"; exit 1; }
id_of() { plant "$1" where | sed -n 's/^id=//p'; }
table_a=ttmx_$(id_of a) table_b=ttmx_$(id_of b)

# Names it does not know.
for verb in kill stop start isolate rejoin; do
  check "$verb of an unknown host gives exit status 2" exit_status 2 plant a "$verb" NoSuchHost
done
check "an unknown option gives exit status 2" exit_status 2 plant a up --no-such-option

# The redundancy service is one of its processes.
old=$(pid_of a redundancyd)
check "kill redundancy" plant a kill redundancy
check "the redundancy service's process is gone" ended "$old"
check "status says so" bash -c "[[ \$(TTMX_PLANT_DIR=$work/a TTMX_PLANT_BIN=$programs $launcher status) == *'redundancyd'*'not running'* ]]"
check "start redundancy" plant a start redundancy
check "status shows the hosts' redundancy states again" bash -c "[[ \$(TTMX_PLANT_DIR=$work/a TTMX_PLANT_BIN=$programs $launcher status) == *'PC7A '*', master'* ]]"

# One plant's isolation is its own: B's down leaves A's.
check "isolate PC7A in A" plant a isolate PC7A
check "isolate PC7A in B" plant b isolate PC7A
check "each plant has a table of its own" bash -c "[ $table_a != $table_b ] && nft list table inet $table_a >/dev/null && nft list table inet $table_b >/dev/null"
check "B down" plant b down
check "B's table is gone" bash -c "! nft list table inet $table_b >/dev/null 2>&1"
check "A's PC7A is still isolated after B's down" is_isolated a PC7A
check "A rejoins PC7A" plant a rejoin PC7A
check "A's PC7A is no longer isolated" bash -c "! [[ \$(TTMX_PLANT_DIR=$work/a TTMX_PLANT_BIN=$programs $launcher status | awk '\$1 == \"PC7A\"') == *isolated* ]]"

# Checks under a reader that stops early: an nft whose listings run on long after the part that
# matters (a reader that has seen enough closes the pipe and the writer dies of SIGPIPE).
shim=$work/shim; mkdir -p "$shim"
real_nft=$(command -v nft)
cat > "$shim/nft" <<SHIM
#!/usr/bin/env bash
"$real_nft" "\$@"; rc=\$?
case " \$* " in *" list "*) head -c 1000000 /dev/zero | tr '\\0' '#'; echo ;; esac
exit \$rc
SHIM
chmod +x "$shim/nft"
hosts="PC7A PC7B PC8A PC8B PC9 WS1"
for host in $hosts; do PATH=$shim:$PATH plant a isolate "$host" >/dev/null || fail "isolate $host under the long nft"; done
for round in 1 2 3; do
  for host in $hosts; do
    PATH=$shim:$PATH is_isolated a "$host" || fail "round $round: status leaves out that $host is isolated"
  done
done
for host in $hosts; do
  check "rejoin $host under the long nft" env PATH="$shim:$PATH" TTMX_PLANT_DIR="$work/a" TTMX_PLANT_BIN="$programs" "$launcher" rejoin "$host"
done

# A PID that another process took: the launcher signals only the process it recorded. The host's
# process ends behind the launcher's back and a decoy takes its place in the PID file.
victim=$(pid_of a PC9)
kill -KILL "$victim"
for _ in $(seq 100); do alive "$victim" || break; sleep 0.05; done
sleep 300 & decoy=$!
read -r _ recorded_start < "$work/a/PC9.pid"
echo "$decoy $recorded_start" > "$work/a/PC9.pid"
check "kill PC9 refuses: PC9 is not running" exit_status 1 plant a kill PC9
echo "$decoy $recorded_start" > "$work/a/PC9.pid"
check "stop PC9 refuses: PC9 is not running" exit_status 1 plant a stop PC9
echo "$decoy $recorded_start" > "$work/a/PC9.pid"
check "status shows PC9 ended" bash -c "[[ \$(TTMX_PLANT_DIR=$work/a TTMX_PLANT_BIN=$programs $launcher status | awk '\$1 == \"PC9\"') == *ended* ]]"
check "start PC9 starts it" plant a start PC9
check "the decoy was not signalled by kill, stop, start" alive "$decoy"
# down with a decoy in another PID file
redundancy=$(pid_of a redundancyd)
kill -KILL "$redundancy"
for _ in $(seq 100); do alive "$redundancy" || break; sleep 0.05; done
read -r _ recorded_start < "$work/a/redundancyd.pid"
echo "$decoy $recorded_start" > "$work/a/redundancyd.pid"
pc9=$(pid_of a PC9)
check "down" plant a down
check "the decoy was not signalled by down" alive "$decoy"
check "down ended the plant's own processes" ended "$pc9"
check "no table of either plant is left" bash -c "! nft list table inet $table_a >/dev/null 2>&1 && ! nft list table inet $table_b >/dev/null 2>&1"

[ "$failures" = 0 ] && echo "launcher: passed" || echo "launcher: $failures check(s) failed"
[ "$failures" = 0 ]
