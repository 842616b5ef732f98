#!/usr/bin/env bash
# Runs every fuzz target in a build tree for a few seconds over its seed corpus.
set -euo pipefail
build=${1:?build dir}; seconds=${2:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
shopt -s nullglob
status=0; count=0
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe"); seeds="$root/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d); [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzz $name (${seconds}s)"
  if ! "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 "$work" > "$work.log" 2>&1; then
    tail -n 40 "$work.log"; status=1
  fi
  rm -rf "$work" "$work.log"; count=$((count + 1))
done
echo "fuzz targets run: $count"
exit $status
