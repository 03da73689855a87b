#!/usr/bin/env bash
# Host CPU time a waiting program costs: it runs for SECONDS once with
# PC_IDLE=halt and once with PC_IDLE=spin (the anchor: the same wait done by
# polling), and the CPU time each used is read from /proc/PID/schedstat.
#   bench/idle_cpu.sh [SECONDS] [PROGRAM [ARGUMENTS...]]
# Default: GRAFDEMO (the kernel's fullest build) waiting at its first key,
# headless and without a network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
shift || true
if [ $# -eq 0 ]; then
  set -- "$top/build/bin/grafdemo"
fi
[ -x "$1" ] || { echo "idle_cpu: $1 is not built" >&2; exit 2; }

# CPU nanoseconds the program spends in SECONDS, after a second to start.
measure() {
  local idle=$1; shift
  local work; work=$(mktemp -d)
  cp "$top"/build/bin/*.HSF "$work"/ 2>/dev/null || true
  (cd "$work" && PC_IDLE=$idle PC_DISPLAY=headless PC_NET=none PC_COM1=none PC_COM2=none PC_COM3=none \
     exec "$@" </dev/null >/dev/null 2>&1) &
  local pid=$!
  sleep 1
  local before after
  before=$(awk '{print $1}' "/proc/$pid/schedstat")
  sleep "$seconds"
  after=$(awk '{print $1}' "/proc/$pid/schedstat")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
  echo $((after - before))
}

halt_ns=$(measure halt "$@")
spin_ns=$(measure spin "$@")
awk -v h="$halt_ns" -v s="$spin_ns" -v t="$seconds" -v p="$(basename "$1")" 'BEGIN {
  printf "%s waiting %d s: halt %.1f ms CPU (%.3f%% of a core), spin %.1f ms CPU (%.1f%% of a core)\n",
         p, t, h / 1e6, 100 * h / (t * 1e9), s / 1e6, 100 * s / (t * 1e9)
  if (s > 0) printf "idle CPU halt / spin: %.4f\n", h / s
}'
