#!/usr/bin/env bash
# Starts and stops a plant of real processes on loopback addresses: one ttmx-tagserver per host
# of a plant file that runs a server, and ttmx-redundancyd.
#
#   scripts/plant.sh up [--plant FILE] [--network 127.N] [--port P]
#   scripts/plant.sh down | status
#   scripts/plant.sh kill HOST | stop HOST | start HOST      SIGKILL, SIGTERM, start again
#   scripts/plant.sh isolate HOST | rejoin HOST              cut a host off (nftables, root) and back
#
# Every process is ended by the PID recorded when it was started, and the firewall table is
# removed by the name given to it; nothing is left after `down`. The plant's state (PID files,
# logs, its settings) lives in $TTMX_PLANT_DIR (default /tmp/ttmx-plant); the programs are taken
# from $TTMX_PLANT_BIN (default build/native/plant of this tree).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TTMX_PLANT_BIN:-$root/build/native/plant}
state=${TTMX_PLANT_DIR:-/tmp/ttmx-plant}
nft_table=ttmx_plant  # the one table this script makes (inet family)
start_timeout_s=10

die() { echo "plant: $*" >&2; exit 1; }

settings() {
  [ -f "$state/settings" ] || die "no plant is up (no $state/settings)"
  # shellcheck disable=SC1091
  . "$state/settings"
}

plant_args() { echo --plant "$plant" --network "$network" --port "$port"; }

# "HOST ADDRESS HAS_SERVER" lines and "redundancy ADDRESS", from the programs' own address map.
address_map() { "$bin/ttmx-tagserver" $(plant_args) --list; }

address_of() {
  address_map | awk -v h="$1" 'toupper($1) == toupper(h) { print $2; found = 1 } END { exit !found }' \
    || die "the plant has no host '$1'"
}

host_name() {
  address_map | awk -v h="$1" '$1 != "redundancy" && toupper($1) == toupper(h) { print $1 }'
}

# A process that has ended but is not yet reaped (its launcher has exited, so init reaps it) counts
# as ended.
running() { kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" != Z ]; }
pid_alive() { [ -f "$1" ] && running "$(cat "$1")"; }

# Starts one program in the background, records its PID, waits for its "serving" line.
launch() {
  local name=$1; shift
  local log="$state/$name.log"
  : > "$log"
  "$@" >> "$log" 2>&1 &
  echo $! > "$state/$name.pid"
  local waited=0
  until grep -q "serving on" "$log"; do
    if ! pid_alive "$state/$name.pid"; then die "$name did not start: $(tail -n 3 "$log")"; fi
    if (( waited >= start_timeout_s * 10 )); then die "$name did not start serving in ${start_timeout_s}s"; fi
    sleep 0.1; waited=$((waited + 1))
  done
}

start_host() {
  local host; host=$(host_name "$1")
  [ -n "$host" ] || die "the plant has no host '$1'"
  pid_alive "$state/$host.pid" && die "$host is running"
  launch "$host" "$bin/ttmx-tagserver" $(plant_args) --host "$host"
}

# Ends the process of a PID file: `signal` first, SIGKILL after 2 s.
end_pid() {
  local file=$1 signal=$2
  [ -f "$file" ] || return 0
  local pid; pid=$(cat "$file")
  if running "$pid"; then
    kill "-$signal" "$pid" 2>/dev/null || true
    for _ in $(seq 20); do running "$pid" || break; sleep 0.1; done
    if running "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -f "$file"
}

cmd_up() {
  plant=$root/plant/loopback.plant network=127.77 port=47100
  while (($#)); do
    case $1 in
      --plant) plant=$(realpath "$2"); shift 2 ;;
      --network) network=$2; shift 2 ;;
      --port) port=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -x "$bin/ttmx-tagserver" ] || die "no $bin/ttmx-tagserver: build the native preset first"
  [ -f "$state/settings" ] && die "a plant is up already ($state): scripts/plant.sh down first"
  mkdir -p "$state"
  printf 'plant=%q\nnetwork=%q\nport=%q\n' "$plant" "$network" "$port" > "$state/settings"
  trap 'cmd_down >/dev/null 2>&1 || true' ERR
  while read -r host address has_server; do
    [ "$host" = redundancy ] && continue
    [ "$has_server" = 1 ] && start_host "$host"
  done < <(address_map)
  launch redundancyd "$bin/ttmx-redundancyd" $(plant_args)
  trap - ERR
  cmd_status
}

cmd_down() {
  settings
  for file in "$state"/*.pid; do [ -e "$file" ] && end_pid "$file" TERM; done
  if command -v nft >/dev/null && nft list table inet "$nft_table" >/dev/null 2>&1; then
    nft delete table inet "$nft_table"
  fi
  rm -f "$state/settings" "$state"/*.log
  rmdir "$state" 2>/dev/null || true
  echo "plant: down"
}

cmd_status() {
  settings
  echo "plant: $plant on $network.x.x:$port"
  while read -r host address has_server; do
    local name=$host
    [ "$host" = redundancy ] && name=redundancyd
    local what="not running"
    if [ -f "$state/$name.pid" ]; then
      if pid_alive "$state/$name.pid"; then what="running (pid $(cat "$state/$name.pid"))"; else what="ended"; fi
    fi
    if command -v nft >/dev/null && nft list table inet "$nft_table" 2>/dev/null | grep -q "\"ttmx $name\""; then
      what="$what, isolated"
    fi
    printf '  %-12s %-22s %s\n' "$name" "$address" "$what"
  done < <(address_map)
}

need_nft() {
  command -v nft >/dev/null || die "isolation needs nftables (nft), which is not installed"
  [ "$(id -u)" = 0 ] || die "isolation needs root (nftables)"
}

cmd_isolate() {
  settings; need_nft
  local host; host=$(host_name "$1"); local address; address=$(address_of "$1")
  local ip=${address%:*}
  nft add table inet "$nft_table"
  nft add chain inet "$nft_table" output '{ type filter hook output priority 0; policy accept; }'
  # Packets to the host's address are dropped, not refused: its peers see a silent host.
  nft add rule inet "$nft_table" output ip daddr "$ip" tcp dport "$port" drop comment "\"ttmx $host\""
  nft add rule inet "$nft_table" output ip saddr "$ip" tcp sport "$port" drop comment "\"ttmx $host\""
  echo "plant: $host isolated"
}

cmd_rejoin() {
  settings; need_nft
  local host; host=$(host_name "$1")
  nft list table inet "$nft_table" >/dev/null 2>&1 || die "$host is not isolated"
  nft -a list chain inet "$nft_table" output | awk -v c="\"ttmx $host\"" 'index($0, c) { print $NF }' |
    while read -r handle; do nft delete rule inet "$nft_table" output handle "$handle"; done
  echo "plant: $host rejoined"
}

command=${1:-}; shift || true
case $command in
  up) cmd_up "$@" ;;
  down) cmd_down ;;
  status) cmd_status ;;
  kill) settings; h=$(host_name "${1:?HOST}"); end_pid "$state/$h.pid" KILL; echo "plant: $h killed" ;;
  stop) settings; h=$(host_name "${1:?HOST}"); end_pid "$state/$h.pid" TERM; echo "plant: $h stopped" ;;
  start) settings; start_host "${1:?HOST}"; echo "plant: $1 started" ;;
  isolate) cmd_isolate "${1:?HOST}" ;;
  rejoin) cmd_rejoin "${1:?HOST}" ;;
  *) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
