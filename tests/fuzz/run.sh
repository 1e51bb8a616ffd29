#!/bin/sh
# Runs every fuzz target of a build tree for a bounded time, from its committed seeds (copied into
# a scratch corpus in the tree, so a run never changes the sources) with its dictionary.
#
#   tests/fuzz/run.sh <build tree> <seconds per target> <targets run at once>
#
# A crash, hang (10 s on one input) or sanitizer report fails the run; the input that caused it is
# left in <build tree>/findings/, and the target's output in <build tree>/<target>.log.
set -eu
# Stacks with function names, files and lines.
ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH
if [ "${1:-}" = "--one" ]; then
  tree=$2 seconds=$3 fuzzer=$4
  name=$(basename "$fuzzer")
  seeds=$(dirname "$0")/corpus/$name
  dict=$(dirname "$0")/$name.dict
  mkdir -p "$tree/corpus/$name" "$tree/findings"
  if [ -d "$seeds" ]; then cp -R "$seeds/." "$tree/corpus/$name/"; fi
  if [ -f "$dict" ]; then set -- "-dict=$dict"; else set --; fi
  if "$fuzzer" "$@" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$tree/findings/$name-" "$tree/corpus/$name" >"$tree/$name.log" 2>&1; then
    echo "$name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/$name.log") inputs," \
      "corpus $(ls "$tree/corpus/$name" | wc -l) files"
  else
    tail -60 "$tree/$name.log"
    echo "$name: FINDING (see $tree/findings/)"
    exit 1
  fi
  exit 0
fi

tree=$1 seconds=$2 jobs=$3
ls "$tree"/tests/fuzz/*_fuzz | xargs -P "$jobs" -n 1 "$0" --one "$tree" "$seconds"
