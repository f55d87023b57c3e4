#!/usr/bin/env bash
# For tests: runs one libFuzzer target for a bounded time from its checked-in corpus, keeps the
# fuzzer's log beside the build, and prints one line of figures (or the log's end on a failure).
#   run-libfuzzer.sh TARGET SECONDS WORK_DIR CORPUS_DIR [libFuzzer options...]
# New inputs go to WORK_DIR/found, never into the checked-in corpus; a crashing input is kept as
# WORK_DIR/crash-*.
set -uo pipefail
target=$1 seconds=$2 work=$3 corpus=$4
shift 4
name=$(basename "$target")
mkdir -p "$work/found"
log=$work/fuzz.log
"$target" -max_total_time="$seconds" -close_fd_mask=2 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/found" "$corpus" >"$log" 2>&1
rc=$?
stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
if ((rc != 0)); then
  echo "$name: FAILED (exit $rc); the end of $log:"
  tail -n 60 "$log"
  exit "$rc"
fi
echo "$name: $(stat number_of_executed_units) inputs in ${seconds} s ($(stat average_exec_per_sec)/s), $(stat new_units_added) new, peak $(stat peak_rss_mb) MB"
