#!/usr/bin/env bash
# Builds the benchmarks (the normal build) and runs one of them; by hand, never from CI.
#
#   bash scripts/bench.sh               lists the benchmarks
#   bash scripts/bench.sh NAME [ARGS]   runs build/bench/bench_NAME with ARGS
#
# The Google Benchmark programs take --benchmark_filter=REGEX and the like; the plain ones
# (host_load, host_hostile, hung_server, ...) take the arguments the README names. A figure is
# worth comparing only beside another taken in the same run on the same machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)"

if [ $# -eq 0 ]; then
  echo "benchmarks (bash scripts/bench.sh NAME [ARGS]):"
  for b in build/bench/bench_*; do [ -x "$b" ] && echo "  ${b#build/bench/bench_}"; done
  exit 0
fi
name=$1
shift
program="build/bench/bench_$name"
[ -x "$program" ] || { echo "no benchmark \"$name\" (bash scripts/bench.sh lists them)" >&2; exit 2; }
exec "$program" "$@"
