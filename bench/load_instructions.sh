#!/bin/sh
# The core's own instructions per row in a first load and an unchanged reload, from one callgrind
# run of build/native/bench/ttmx_load_instructions, and their ratios: the reload's own share over
# the first load's, and the growth per row from the first row count to the last. Beside the
# instructions, estimated cycles from callgrind's cache simulation (each instruction 1, each
# first-level miss 10, each last-level miss 100), which see the memory misses that a count of
# instructions does not.
# Usage: bench/load_instructions.sh [ROWS...]   (default: 1000 10000)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
program="$here/build/native/bench/ttmx_load_instructions"
[ -x "$program" ] || { echo "build the native preset first: $program is missing" >&2; exit 1; }
[ $# -gt 0 ] || set -- 1000 10000
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --cache-sim=yes --collect-atstart=no --callgrind-out-file="$out/counts" "$program" "$@" \
    >/dev/null 2>"$out/valgrind.log" || { cat "$out/valgrind.log" >&2; exit 1; }
python3 - "$out" "$@" <<'PY'
import glob, re, sys
out, rows = sys.argv[1], [int(r) for r in sys.argv[2:]]
counts = {}
for name in glob.glob(out + "/counts*"):
    text = open(name).read()
    phase = re.search(r"^desc: Trigger: Client Request: (.+)$", text, re.M)
    events = re.search(r"^events: (.+)$", text, re.M)
    total = re.search(r"^(?:summary|totals): ([\d ]+)$", text, re.M)
    if phase and events and total:
        value = dict(zip(events.group(1).split(), map(int, total.group(1).split())))
        get = lambda *names: sum(value.get(n, 0) for n in names)
        counts[phase.group(1).strip()] = {
            "instructions": get("Ir"),
            "cycles": get("Ir") + 10 * get("I1mr", "D1mr", "D1mw") + 100 * get("ILmr", "DLmr", "DLmw"),
        }
for measure in ("instructions", "cycles"):
    print(f"--- {measure} (estimated)" if measure == "cycles" else f"--- {measure}")
    own = {}
    for n in rows:
        for load in ("first", "reload"):
            whole, services = counts[f"{load} {n}"][measure], counts[f"services-{load} {n}"][measure]
            own[load, n] = (whole - services) / n
            print(f"{load:6} {n:6} rows: {whole / n:9.0f} per row, own {own[load, n]:9.0f}"
                  f" (services {services / n:7.0f})")
        print(f"       {n:6} rows: own reload over own first load {own['reload', n] / own['first', n]:.3f}")
    if len(rows) > 1:
        a, b = rows[0], rows[-1]
        for load in ("first", "reload"):
            print(f"growth per row {a} -> {b}, own {load}: {own[load, b] / own[load, a]:.2f}x")
PY
