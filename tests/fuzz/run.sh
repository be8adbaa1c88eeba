#!/bin/sh
# Runs one libFuzzer target for a fixed number of inputs with a fixed seed, from its seed corpus
# (read only: new inputs go to a private folder that is removed afterwards). An input that
# fails is kept in the current folder as crash-…, leak-… or timeout-….
# Usage: run.sh <target> <seed folder> <runs> [more libFuzzer options]
set -eu
target=$1 korpus=$2 runs=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$target" -seed=1 -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" "$work" "$korpus" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then cat "$work/log"; else tail -n 12 "$work/log"; fi
exit "$status"
