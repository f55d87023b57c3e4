#!/usr/bin/env bash
# Starts and stops a plant of real processes: one ttmx-tagserver per host of a plant file that runs
# a server, and ttmx-redundancyd. By default every host listens on its own loopback address; with
# --netns every host (and the redundancy service) is a network namespace of its own on a bridge,
# so that one host can be cut off the network alone.
#
#   scripts/plant.sh up [--plant FILE] [--network N.N] [--port P] [--netns [--id ID]]
#   scripts/plant.sh down [--keep-logs] | status
#   scripts/plant.sh kill HOST | stop HOST | start HOST      SIGKILL, SIGTERM, start again
#   scripts/plant.sh isolate HOST | rejoin HOST              cut a host off (nftables, root) and back
#
# Every process is ended by the PID recorded when it was started; every namespace, link and
# firewall table is made under a name of this plant's own (--id, default from the launcher's PID),
# recorded in the state directory and removed by that name: nothing is left after `down`. The
# plant's state (PID files, logs, its settings, what it made) lives in $TTMX_PLANT_DIR (default
# /tmp/ttmx-plant); the programs are taken from $TTMX_PLANT_BIN (default build/native/plant of
# this tree). The network is 127.N on loopback (default 127.77) and 10.N with --netns (default
# 10.77); the computer that runs the launcher reaches a --netns plant at N.N.255.254.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TTMX_PLANT_BIN:-$root/build/native/plant}
state=${TTMX_PLANT_DIR:-/tmp/ttmx-plant}
loopback_table=ttmx_plant  # the one table of a loopback plant (inet family, this computer's)
start_timeout_s=10

die() { echo "plant: $*" >&2; exit 1; }

settings() {
  [ -f "$state/settings" ] || die "no plant is up (no $state/settings)"
  # shellcheck disable=SC1091
  . "$state/settings"
}

# The words that point a plant program at this plant, in $args.
plant_args() { args=(--plant "$plant" --network "$network" --port "$port"); }

# "HOST ADDRESS HAS_SERVER" lines and "redundancy ADDRESS", from the programs' own address map.
address_map() { plant_args; "$bin/ttmx-tagserver" "${args[@]}" --list; }

address_of() {
  address_map | awk -v h="$1" 'toupper($1) == toupper(h) { print $2; found = 1 } END { exit !found }' \
    || die "the plant has no host '$1'"
}

host_name() {
  address_map | awk -v h="$1" '$1 != "redundancy" && toupper($1) == toupper(h) { print $1 }'
}

# --netns: the names this plant gives what it makes, all carrying its id.
ns_of() { echo "ttmx-$id-$1"; }   # the namespace of a host (or of "redundancy")
bridge_of() { echo "${id}br"; }
isolation_table() { echo "ttmx_$id"; }

# Records something made, so that `down` removes it by its name: "netns NAME", "link NAME",
# "nft TABLE NAMESPACE".
made() { echo "$*" >> "$state/made"; }

# The words that run a program on a host: in its namespace with --netns, here otherwise.
on_host() {
  on=()
  if [ "$netns" = 1 ]; then on=(ip netns exec "$(ns_of "$1")"); fi
}

# A process that has ended but is not yet reaped (its launcher has exited, so init reaps it) counts
# as ended.
running() { kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" != Z ]; }
pid_alive() { [ -f "$1" ] && running "$(cat "$1")"; }

# On loopback the programs' servers share a port that is listened on already (port reuse), so a
# second plant on the same addresses would start without an error and answer part of the first
# one's connections: an address somebody answers on is refused. Namespaces are our own.
address_free() {
  [ "$netns" = 1 ] && return 0
  ! (exec 3<>"/dev/tcp/${1%:*}/${1##*:}") 2>/dev/null
}

# Starts one program in the background, records its PID, waits for its "serving" line. `ip netns
# exec` runs the program in place of itself, so the PID is the program's.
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
  local address; address=$(address_of "$host")
  address_free "$address" || die "$address ($host) is answered by another process: another plant on these addresses?"
  on_host "$host"; plant_args
  launch "$host" "${on[@]}" "$bin/ttmx-tagserver" "${args[@]}" --host "$host"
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

need_root_tools() {
  [ "$(id -u)" = 0 ] || die "$1 needs root"
  for tool in ip nft; do command -v "$tool" >/dev/null || die "$1 needs the $tool program"; done
}

# --netns: a bridge with this computer's address, and a namespace per host that runs a server and
# for the redundancy service, each joined to the bridge by a veth pair (its own end is eth0).
make_network() {
  need_root_tools "--netns"
  if ip -4 -o addr show | awk '{ print $4 }' | grep -q "^${network//./\\.}\."; then
    die "the network $network is in use on this computer: choose another with --network"
  fi
  local bridge; bridge=$(bridge_of)
  ip link add "$bridge" type bridge
  made link "$bridge"
  ip addr add "$network.255.254/16" dev "$bridge"
  ip link set "$bridge" up
  local index=0
  while read -r host address has_server; do
    [ "$host" = redundancy ] || [ "$has_server" = 1 ] || continue
    local ns; ns=$(ns_of "$host")
    local veth="${id}v$index"; index=$((index + 1))
    ip netns add "$ns"
    made netns "$ns"
    ip link add "$veth" type veth peer name eth0 netns "$ns"
    made link "$veth"
    ip link set "$veth" master "$bridge" up
    ip -n "$ns" addr add "${address%:*}/16" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" link set lo up
  done < <(address_map)
}

cmd_up() {
  plant=$root/plant/loopback.plant network="" port=47100 netns=0 id=p$$
  while (($#)); do
    case $1 in
      --plant) plant=$(realpath "$2"); shift 2 ;;
      --network) network=$2; shift 2 ;;
      --port) port=$2; shift 2 ;;
      --netns) netns=1; shift ;;
      --id) id=$2; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [[ $id =~ ^[a-z0-9]{1,8}$ ]] || die "--id takes 1 to 8 lower-case letters and digits, not '$id'"
  if [ -z "$network" ]; then
    if [ "$netns" = 1 ]; then network=10.77; else network=127.77; fi
  fi
  [ -x "$bin/ttmx-tagserver" ] || die "no $bin/ttmx-tagserver: build the native preset first"
  [ -f "$state/settings" ] && die "a plant is up already ($state): scripts/plant.sh down first"
  address_map >/dev/null || die "the plant's address map cannot be made"
  mkdir -p "$state"
  printf 'plant=%q\nnetwork=%q\nport=%q\nnetns=%q\nid=%q\n' "$plant" "$network" "$port" "$netns" "$id" \
    > "$state/settings"
  # Whatever fails from here on, what was started and made so far is ended and removed.
  trap 'cmd_down --keep-logs >/dev/null 2>&1 || true' EXIT
  [ "$netns" = 1 ] && make_network
  while read -r host address has_server; do
    [ "$host" = redundancy ] && continue
    [ "$has_server" = 1 ] && start_host "$host"
  done < <(address_map)
  local address; address=$(address_of redundancy)
  address_free "$address" || die "$address (redundancy) is answered by another process: another plant on these addresses?"
  on_host redundancy; plant_args
  launch redundancyd "${on[@]}" "$bin/ttmx-redundancyd" "${args[@]}"
  trap - EXIT
  cmd_status
}

# Removes what the plant made, newest first, each by its recorded name (what is gone already is
# skipped: a namespace takes its veth end and its tables with it).
remove_made() {
  [ -f "$state/made" ] || return 0
  tac "$state/made" | while read -r kind name ns; do
    case $kind in
      nft) if ip netns exec "$ns" nft list table inet "$name" >/dev/null 2>&1; then
             ip netns exec "$ns" nft delete table inet "$name"
           fi ;;
      link) if ip link show "$name" >/dev/null 2>&1; then ip link del "$name"; fi ;;
      netns) if ip netns list | awk '{ print $1 }' | grep -qxF "$name"; then ip netns del "$name"; fi ;;
    esac
  done
  rm -f "$state/made"
}

cmd_down() {
  local keep_logs=0
  [ "${1:-}" = --keep-logs ] && keep_logs=1
  settings
  for file in "$state"/*.pid; do [ -e "$file" ] && end_pid "$file" TERM; done
  remove_made
  if [ "$netns" != 1 ] && command -v nft >/dev/null && nft list table inet "$loopback_table" >/dev/null 2>&1; then
    nft delete table inet "$loopback_table"
  fi
  rm -f "$state/settings"
  if [ "$keep_logs" = 1 ]; then
    echo "plant: down (logs kept in $state)"
  else
    rm -f "$state"/*.log
    rmdir "$state" 2>/dev/null || true
    echo "plant: down"
  fi
}

is_isolated() {
  if [ "$netns" = 1 ]; then
    [ "$1" != redundancy ] && ip netns exec "$(ns_of "$1")" nft list table inet "$(isolation_table)" >/dev/null 2>&1
  else
    command -v nft >/dev/null && nft list table inet "$loopback_table" 2>/dev/null | grep -q "\"ttmx $1\""
  fi
}

cmd_status() {
  settings
  if [ "$netns" = 1 ]; then
    echo "plant: $plant on $network.x.x:$port, a namespace per host (ttmx-$id-HOST, bridge $(bridge_of) at $network.255.254)"
  else
    echo "plant: $plant on $network.x.x:$port"
  fi
  while read -r host address has_server; do
    local name=$host
    [ "$host" = redundancy ] && name=redundancyd
    local what="not running"
    if [ -f "$state/$name.pid" ]; then
      if pid_alive "$state/$name.pid"; then what="running (pid $(cat "$state/$name.pid"))"; else what="ended"; fi
    fi
    is_isolated "$host" && what="$what, isolated"
    printf '  %-12s %-22s %s\n' "$name" "$address" "$what"
  done < <(address_map)
}

cmd_isolate() {
  settings; need_root_tools "isolation"
  local host; host=$(host_name "$1"); [ -n "$host" ] || die "the plant has no host '$1'"
  if [ "$netns" = 1 ]; then
    # Everything through the host's link to the bridge is dropped, not refused: its peers see a
    # silent host.
    local ns table
    ns=$(ns_of "$host"); table=$(isolation_table)
    ip netns exec "$ns" nft add table inet "$table"
    made nft "$table" "$ns"
    ip netns exec "$ns" nft add chain inet "$table" input '{ type filter hook input priority 0; policy accept; }'
    ip netns exec "$ns" nft add chain inet "$table" output '{ type filter hook output priority 0; policy accept; }'
    ip netns exec "$ns" nft add rule inet "$table" input iifname eth0 drop
    ip netns exec "$ns" nft add rule inet "$table" output oifname eth0 drop
  else
    local address; address=$(address_of "$host")
    local ip=${address%:*}
    nft add table inet "$loopback_table"
    nft add chain inet "$loopback_table" output '{ type filter hook output priority 0; policy accept; }'
    # Packets to the host's address are dropped, not refused: its peers see a silent host.
    nft add rule inet "$loopback_table" output ip daddr "$ip" tcp dport "$port" drop comment "\"ttmx $host\""
    nft add rule inet "$loopback_table" output ip saddr "$ip" tcp sport "$port" drop comment "\"ttmx $host\""
  fi
  echo "plant: $host isolated"
}

cmd_rejoin() {
  settings; need_root_tools "isolation"
  local host; host=$(host_name "$1"); [ -n "$host" ] || die "the plant has no host '$1'"
  is_isolated "$host" || die "$host is not isolated"
  if [ "$netns" = 1 ]; then
    ip netns exec "$(ns_of "$host")" nft delete table inet "$(isolation_table)"
  else
    nft -a list chain inet "$loopback_table" output | awk -v c="\"ttmx $host\"" 'index($0, c) { print $NF }' |
      while read -r handle; do nft delete rule inet "$loopback_table" output handle "$handle"; done
  fi
  echo "plant: $host rejoined"
}

command=${1:-}; shift || true
case $command in
  up) cmd_up "$@" ;;
  down) cmd_down "$@" ;;
  status) cmd_status ;;
  kill) settings; h=$(host_name "${1:?HOST}"); end_pid "$state/$h.pid" KILL; echo "plant: $h killed" ;;
  stop) settings; h=$(host_name "${1:?HOST}"); end_pid "$state/$h.pid" TERM; echo "plant: $h stopped" ;;
  start) settings; start_host "${1:?HOST}"; echo "plant: $1 started" ;;
  isolate) cmd_isolate "${1:?HOST}" ;;
  rejoin) cmd_rejoin "${1:?HOST}" ;;
  *) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
