#!/usr/bin/env bash
# Starts and stops a plant of real processes: one ttmx-tagserver per host of a plant file that runs
# a server, and ttmx-redundancyd. By default every host listens on its own loopback address; with
# --netns every host (and the redundancy service) is a network namespace of its own on a bridge,
# so that one host can be cut off the network alone.
#
#   scripts/plant.sh up [--plant FILE] [--network N.N] [--port P] [--netns] [--id ID]
#   scripts/plant.sh down [--keep-logs] | status | where
#   scripts/plant.sh kill HOST | stop HOST | start HOST      SIGKILL, SIGTERM, start again
#   scripts/plant.sh isolate HOST | rejoin HOST              cut a host off (nftables, root) and back
# HOST is a host of the plant or `redundancy` (the redundancy service; not for isolate, rejoin).
# An unknown host or option: exit status 2.
#
# Every process is recorded when it is started with its PID and its start time, and a signal goes
# only to the process that still has both: a PID that another process took meanwhile is never
# signalled. Every namespace, link and firewall table is made under a name of this plant's own
# (--id, by default from the state directory), recorded in the state directory and removed by that
# name: nothing is left after `down`, and nothing of another plant is touched. The state (PID files,
# logs, settings, what was made) lives in $TTMX_PLANT_DIR, by default /tmp/ttmx-plant-USER-HASH,
# HASH from this checkout's path, so users and checkouts do not meet. The programs are taken from
# $TTMX_PLANT_BIN (default build/native/plant of this checkout) and built first when missing.
# The network is 127.N on loopback and 10.N with --netns, N and the port chosen from this user and
# checkout unless given (`where` prints them); the computer that runs the launcher reaches a --netns
# plant at N.N.255.254.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TTMX_PLANT_BIN:-$root/build/native/plant}
user=$(id -un)
checkout_hash=$(printf '%s' "$user:$root" | md5sum | cut -c1-8)
state=${TTMX_PLANT_DIR:-/tmp/ttmx-plant-$user-${checkout_hash:0:6}}
start_timeout_s=10

die() { echo "plant: $*" >&2; exit 1; }
usage_error() { echo "plant: $*" >&2; exit 2; }

settings() {
  [ -f "$state/settings" ] || die "no plant is up (no $state/settings)"
  # shellcheck disable=SC1091
  . "$state/settings"
}

# Whether the text $2 holds the line $1 exactly. The text is passed whole, never piped into a
# reader that may stop early: under pipefail a writer ended by SIGPIPE would fail the check.
has_line() { [[ $'\n'"$2"$'\n' == *$'\n'"$1"$'\n'* ]]; }

# The words that point a plant program at this plant, in $args.
plant_args() { args=(--plant "$plant" --network "$network" --port "$port"); }

# "HOST ADDRESS HAS_SERVER" lines and "redundancy ADDRESS", from the programs' own address map.
address_map() { plant_args; "$bin/ttmx-tagserver" "${args[@]}" --list; }

# The plant's own spelling of a host (letter case aside), or "redundancy"; exit status 2 for a
# name the plant does not have.
host_name() {
  local map name wanted=$1
  [ "${wanted,,}" = redundancyd ] && wanted=redundancy
  map=$(address_map)
  name=$(awk -v h="$wanted" 'toupper($1) == toupper(h) { print $1; exit }' <<< "$map")
  [ -n "$name" ] || usage_error "the plant has no host '$1'"
  echo "$name"
}

address_of() {
  local map; map=$(address_map)
  awk -v h="$1" '$1 == h { print $2 }' <<< "$map"
}

# The host's position in the address map (from 0), for names that must be short and plain.
index_of() {
  local map; map=$(address_map)
  awk -v h="$1" '$1 == h { print NR - 1 }' <<< "$map"
}

# The process name of a host's PID file and log: the host, or redundancyd.
process_of() { if [ "$1" = redundancy ]; then echo redundancyd; else echo "$1"; fi; }

# The names this plant gives what it makes, all carrying its id.
ns_of() { echo "ttmx-$id-$1"; }   # --netns: the namespace of a host (or of "redundancy")
bridge_of() { echo "${id}br"; }
table_of() { echo "ttmx_$id"; }   # the nftables table of this plant (each namespace's, or this computer's)
isolation_chain_of() { echo "host$(index_of "$1")"; }   # on loopback: the chain that cuts one host off

# Records something made, so that `down` removes it by its name: "netns NAME", "link NAME",
# "nft TABLE NAMESPACE" ("-" for this computer's own).
made() { echo "$*" >> "$state/made"; }

# The words that run a program on a host: in its namespace with --netns, here otherwise.
on_host() {
  on=()
  if [ "$netns" = 1 ]; then on=(ip netns exec "$(ns_of "$1")"); fi
}

# A process's start time (clock ticks after boot), empty when there is no such process or it has
# ended (a zombie). The command name in /proc/PID/stat may hold spaces: fields count from its ')'.
start_time_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  local -a fields
  read -r -a fields <<< "${stat##*) }"
  [ "${fields[0]}" != Z ] && echo "${fields[19]}"
  return 0
}

# The process of a PID file ("PID START_TIME") when it is still that process: its PID, else
# nothing (ended, or the PID is another process's now).
recorded_pid() {
  [ -f "$1" ] || return 0
  local pid start
  read -r pid start < "$1" || true
  [[ $pid =~ ^[0-9]+$ && -n ${start:-} ]] || return 0
  [ "$(start_time_of "$pid")" = "$start" ] && echo "$pid"
  return 0
}

# On loopback the programs' servers share a port that is listened on already (port reuse), so a
# second plant on the same addresses would start without an error and answer part of the first
# one's connections: an address somebody answers on is refused. Namespaces are our own.
address_free() {
  [ "$netns" = 1 ] && return 0
  ! (exec 3<>"/dev/tcp/${1%:*}/${1##*:}") 2>/dev/null
}

# Starts one program in the background, records its PID and start time, waits for its "serving"
# line. `ip netns exec` runs the program in place of itself, so the PID is the program's.
launch() {
  local name=$1; shift
  local log="$state/$name.log"
  : > "$log"
  "$@" >> "$log" 2>&1 &
  local pid=$!
  local start=""
  for _ in $(seq 50); do
    start=$(start_time_of "$pid"); [ -n "$start" ] && break; sleep 0.01
  done
  echo "$pid $start" > "$state/$name.pid"
  local waited=0
  until grep -q "serving on" "$log"; do
    [ -n "$(recorded_pid "$state/$name.pid")" ] || die "$name did not start: $(tail -n 3 "$log")"
    if (( waited >= start_timeout_s * 10 )); then die "$name did not start serving in ${start_timeout_s}s"; fi
    sleep 0.1; waited=$((waited + 1))
  done
}

# Starts a host's tag server, or the redundancy service for "redundancy".
start_process() {
  local host=$1 name; name=$(process_of "$1")
  [ -z "$(recorded_pid "$state/$name.pid")" ] || die "$name is running"
  local address; address=$(address_of "$host")
  address_free "$address" || die "$address ($host) is answered by another process: another plant on these addresses?"
  on_host "$host"; plant_args
  if [ "$host" = redundancy ]; then
    launch redundancyd "${on[@]}" "$bin/ttmx-redundancyd" "${args[@]}"
  else
    launch "$host" "${on[@]}" "$bin/ttmx-tagserver" "${args[@]}" --host "$host"
  fi
}

# Ends the process of a PID file: `signal` first, SIGKILL after 2 s; each signal only while the
# PID is still the recorded process's.
end_pid() {
  local file=$1 signal=$2
  local pid; pid=$(recorded_pid "$file")
  if [ -n "$pid" ]; then
    kill "-$signal" "$pid" 2>/dev/null || true
    for _ in $(seq 20); do [ -n "$(recorded_pid "$file")" ] || break; sleep 0.1; done
    pid=$(recorded_pid "$file")
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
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
  local addresses; addresses=$(ip -4 -o addr show | awk '{ print $4 }')
  if [[ $'\n'$addresses == *$'\n'"$network".* ]]; then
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

# The programs, built when they are missing (the native preset's plant targets).
need_programs() {
  [ -x "$bin/ttmx-tagserver" ] && [ -x "$bin/ttmx-redundancyd" ] && return 0
  if [ -n "${TTMX_PLANT_BIN:-}" ]; then die "no plant programs in $TTMX_PLANT_BIN"; fi
  echo "plant: building the plant's programs (cmake preset native, targets ttmx-tagserver ttmx-redundancyd)" >&2
  (cd "$root" && cmake --preset native >/dev/null &&
    cmake --build --preset native --target ttmx-tagserver ttmx-redundancyd >/dev/null) ||
    die "building the plant's programs failed: cd $root && cmake --preset native && cmake --build --preset native --target ttmx-tagserver ttmx-redundancyd"
}

cmd_up() {
  plant=$root/plant/loopback.plant network="" port="" netns=0 id=""
  while (($#)); do
    case $1 in
      --plant) plant=$(realpath "$2"); shift 2 ;;
      --network) network=$2; shift 2 ;;
      --port) port=$2; shift 2 ;;
      --netns) netns=1; shift ;;
      --id) id=$2; shift 2 ;;
      *) usage_error "unknown option $1" ;;
    esac
  done
  # Defaults of this state directory's own: another user's or checkout's plant picks others.
  local state_hash; state_hash=$(printf '%s' "$state" | md5sum | cut -c1-8)
  [ -n "$id" ] || id=p${state_hash:0:7}
  [[ $id =~ ^[a-z0-9]{1,8}$ ]] || usage_error "--id takes 1 to 8 lower-case letters and digits, not '$id'"
  if [ -z "$network" ]; then
    # 127.74 to 127.99 (10.74 to 10.99): the tests' own plants take other networks.
    local n=$((74 + 0x${checkout_hash:0:4} % 26))
    if [ "$netns" = 1 ]; then network=10.$n; else network=127.$n; fi
  fi
  [ -n "$port" ] || port=$((30000 + 0x${checkout_hash:4:4} % 10000))
  need_programs
  [ -f "$state/settings" ] && die "a plant is up already ($state): scripts/plant.sh down first"
  address_map >/dev/null || usage_error "the plant's address map cannot be made"
  mkdir -p "$state"
  printf 'plant=%q\nnetwork=%q\nport=%q\nnetns=%q\nid=%q\n' "$plant" "$network" "$port" "$netns" "$id" \
    > "$state/settings"
  # Whatever fails from here on, what was started and made so far is ended and removed.
  trap 'cmd_down --keep-logs >/dev/null 2>&1 || true' EXIT
  [ "$netns" = 1 ] && make_network
  while read -r host address has_server; do
    [ "$host" = redundancy ] && continue
    [ "$has_server" = 1 ] && start_process "$host"
  done < <(address_map)
  start_process redundancy
  trap - EXIT
  cmd_status
}

# Removes what the plant made, newest first, each by its recorded name (what is gone already is
# skipped: a namespace takes its veth end and its tables with it).
remove_made() {
  [ -f "$state/made" ] || return 0
  local namespaces; namespaces=$(ip netns list 2>/dev/null | awk '{ print $1 }' || true)
  tac "$state/made" | while read -r kind name ns; do
    case $kind in
      nft) local in=(); [ "$ns" = - ] || in=(ip netns exec "$ns")
           if "${in[@]}" nft list table inet "$name" >/dev/null 2>&1; then
             "${in[@]}" nft delete table inet "$name"
           fi ;;
      link) if ip link show "$name" >/dev/null 2>&1; then ip link del "$name"; fi ;;
      netns) if has_line "$name" "$namespaces"; then ip netns del "$name"; fi ;;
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
  rm -f "$state/settings"
  if [ "$keep_logs" = 1 ]; then
    echo "plant: down (logs kept in $state)"
  else
    rm -f "$state"/*.log
    rmdir "$state" 2>/dev/null || true
    echo "plant: down"
  fi
}

# Whether a host is cut off: its namespace has the plant's table (--netns), or the plant's table
# on this computer has the host's chain. Each asked of nft by its exit status alone.
is_isolated() {
  [ "$1" = redundancy ] && return 1
  command -v nft >/dev/null || return 1
  if [ "$netns" = 1 ]; then
    ip netns exec "$(ns_of "$1")" nft list table inet "$(table_of)" >/dev/null 2>&1
  else
    nft list chain inet "$(table_of)" "$(isolation_chain_of "$1")" >/dev/null 2>&1
  fi
}

cmd_status() {
  settings
  if [ "$netns" = 1 ]; then
    echo "plant: $plant on $network.x.x:$port, a namespace per host (ttmx-$id-HOST, bridge $(bridge_of) at $network.255.254)"
  else
    echo "plant: $plant on $network.x.x:$port"
  fi
  echo "plant: state in $state"
  local roles="" map
  if [ -n "$(recorded_pid "$state/redundancyd.pid")" ]; then
    plant_args; roles=$("$bin/ttmx-tagserver" "${args[@]}" --states 2>/dev/null || true)
  fi
  map=$(address_map)
  while read -r host address has_server; do
    local name; name=$(process_of "$host")
    local what="not running"
    if [ -f "$state/$name.pid" ]; then
      local pid; pid=$(recorded_pid "$state/$name.pid")
      if [ -n "$pid" ]; then what="running (pid $pid)"; else what="ended"; fi
    fi
    is_isolated "$host" && what="$what, isolated"
    local role; role=$(awk -v h="$host" '$1 == h { print $2 }' <<< "$roles")
    [ -n "$role" ] && what="$what, $role"
    printf '  %-12s %-22s %s\n' "$name" "$address" "$what"
  done <<< "$map"
}

cmd_where() {
  settings
  printf 'state=%s\nplant=%s\nnetwork=%s\nport=%s\nnetns=%s\nid=%s\n' "$state" "$plant" "$network" "$port" "$netns" "$id"
}

cmd_isolate() {
  settings
  local host; host=$(host_name "$1")
  [ "$host" != redundancy ] || usage_error "the redundancy service is not isolated, only hosts"
  need_root_tools "isolation"
  is_isolated "$host" && die "$host is isolated already"
  local table; table=$(table_of)
  if [ "$netns" = 1 ]; then
    # Everything through the host's link to the bridge is dropped, not refused: its peers see a
    # silent host.
    local ns; ns=$(ns_of "$host")
    ip netns exec "$ns" nft add table inet "$table"
    made nft "$table" "$ns"
    ip netns exec "$ns" nft add chain inet "$table" input '{ type filter hook input priority 0; policy accept; }'
    ip netns exec "$ns" nft add chain inet "$table" output '{ type filter hook output priority 0; policy accept; }'
    ip netns exec "$ns" nft add rule inet "$table" input iifname eth0 drop
    ip netns exec "$ns" nft add rule inet "$table" output oifname eth0 drop
  else
    local address; address=$(address_of "$host")
    local ip=${address%:*} chain; chain=$(isolation_chain_of "$host")
    if ! nft list table inet "$table" >/dev/null 2>&1; then
      nft add table inet "$table"
      made nft "$table" -
    fi
    # Packets to and from the host's address are dropped, not refused: its peers see a silent host.
    nft add chain inet "$table" "$chain" '{ type filter hook output priority 0; policy accept; }'
    nft add rule inet "$table" "$chain" ip daddr "$ip" tcp dport "$port" drop
    nft add rule inet "$table" "$chain" ip saddr "$ip" tcp sport "$port" drop
  fi
  echo "plant: $host isolated"
}

cmd_rejoin() {
  settings
  local host; host=$(host_name "$1")
  [ "$host" != redundancy ] || usage_error "the redundancy service is not isolated, only hosts"
  need_root_tools "isolation"
  is_isolated "$host" || die "$host is not isolated"
  if [ "$netns" = 1 ]; then
    ip netns exec "$(ns_of "$host")" nft delete table inet "$(table_of)"
  else
    nft delete chain inet "$(table_of)" "$(isolation_chain_of "$host")"
  fi
  echo "plant: $host rejoined"
}

# kill, stop, start of one host's process (or the redundancy service's).
cmd_process() {
  local verb=$1
  settings
  local host; host=$(host_name "$2")
  local name; name=$(process_of "$host")
  case $verb in
    kill) [ -n "$(recorded_pid "$state/$name.pid")" ] || die "$name is not running"
          end_pid "$state/$name.pid" KILL; echo "plant: $name killed" ;;
    stop) [ -n "$(recorded_pid "$state/$name.pid")" ] || die "$name is not running"
          end_pid "$state/$name.pid" TERM; echo "plant: $name stopped" ;;
    start) start_process "$host"; echo "plant: $name started" ;;
  esac
}

need_host() { [ -n "${1:-}" ] || usage_error "$command needs a HOST"; }

command=${1:-}; shift || true
case $command in
  up) cmd_up "$@" ;;
  down) cmd_down "$@" ;;
  status) cmd_status ;;
  where) cmd_where ;;
  kill|stop|start) need_host "${1:-}"; cmd_process "$command" "$1" ;;
  isolate) need_host "${1:-}"; cmd_isolate "$1" ;;
  rejoin) need_host "${1:-}"; cmd_rejoin "$1" ;;
  *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
