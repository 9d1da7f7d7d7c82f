#!/usr/bin/env bash
# Times vorndal on realistic packets, 8 MiB and 256 MiB with 60 conferences
# and messages of 1 to 20 blocks, against a plain sequential read of the same
# file. Prints, for each packet and each binary, the median wall time, the
# messages indexed per second, the peak memory, the system calls per indexed
# message and the ratio of the run to the read.
#
#   bench/run.sh [-n RUNS] [-s "8 256"] MKPACKET VORNDAL [OTHER_VORNDAL]
#
# Ratios, not absolute times, are the figures to compare: machines differ and
# are noisy. Peak memory needs /usr/bin/time (Debian package time), system
# calls need strace; without them those columns say n/a.
set -euo pipefail

runs=5
sizes="8 256"
while getopts "n:s:" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    s) sizes=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
  echo "usage: $0 [-n RUNS] [-s \"8 256\"] MKPACKET VORNDAL [OTHER_VORNDAL]"
  exit 2
fi
mkpacket=$(realpath "$1")
shift
binaries=()
for b in "$@"; do binaries+=("$(realpath "$b")"); done

work=$(mktemp -d "${TMPDIR:-/tmp}/vorndal-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median wall seconds of a command over $runs runs, after one warm-up; index
# files are removed before each run, outside the timing.
time_runs() {
  local t=()
  for i in $(seq 0 "$runs"); do
    rm -f ./*.NDX
    local start end
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    [ "$i" -gt 0 ] && t+=("$(( end - start ))")
  done
  printf '%s\n' "${t[@]}" | median | awk '{ printf "%.4f", $1 / 1e9 }'
}

echo "machine: $(nproc) cores, $(uname -sr); $runs runs each, medians"
printf '%-8s %-9s %10s %12s %10s %14s %9s\n' packet binary "wall s" "messages/s" "peak KiB" "syscalls/msg" "vs read"
for mib in $sizes; do
  "$mkpacket" random MESSAGES.DAT "$mib" 60 1 >/dev/null
  read_s=$(time_runs dd if=MESSAGES.DAT of=/dev/null bs=1M status=none)
  n=0
  for b in "${binaries[@]}"; do
    n=$((n + 1))
    wall=$(time_runs "$b")
    rm -f ./*.NDX
    "$b" >/dev/null
    messages=$(( $(cat ./*.NDX | wc -c) / 5 ))
    peak=n/a
    if [ -x /usr/bin/time ]; then
      rm -f ./*.NDX
      peak=$( { /usr/bin/time -f '%M' "$b" >/dev/null; } 2>&1 | tail -1)
    fi
    calls=n/a
    if command -v strace >/dev/null; then
      rm -f ./*.NDX
      strace -f -c -o strace.txt "$b" >/dev/null
      calls=$(awk -v m="$messages" '$NF == "total" { printf "%.2f", $4 / m }' strace.txt)
    fi
    printf '%-8s %-9s %10s %12.0f %10s %14s %9.1f\n' "${mib}MiB" "#$n" "$wall" \
      "$(awk -v m="$messages" -v w="$wall" 'BEGIN { print m / w }')" "$peak" "$calls" \
      "$(awk -v w="$wall" -v r="$read_s" 'BEGIN { print w / r }')"
  done
  printf '%-8s %-9s %10s   (%d messages; dd bs=1M of=/dev/null)\n' "${mib}MiB" read "$read_s" "$messages"
done
n=0
for b in "${binaries[@]}"; do n=$((n + 1)); echo "#$n: $b"; done
