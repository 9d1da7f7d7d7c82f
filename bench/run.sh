#!/usr/bin/env bash
# Times vorndal on realistic packets, 8 MiB and 256 MiB with 60 conferences
# and messages of 1 to 20 blocks, against a plain sequential read of the same
# file. Prints, for each packet and each binary, the median wall time, the
# messages indexed per second, the peak memory, the system calls per indexed
# message and the ratio of the run to the read.
#
# Then, given the rebuild floor (-r), vorndal --fresh and the plain run
# against a program that only reads the message file, holds the records in
# memory and writes each index file in one write, on the 256 MiB packet (60
# conferences), on a million one-block messages in 8 conferences and on
# 65,536 messages in 65,536 conferences; beside it the same floor made
# durable (-s: one syncfs and the directory's fsync, as --fresh does), to
# show what syncing costs. Each run's peak memory is beside it, on a first
# run and on runs over the index a rebuild left (--check among them).
#
# Last, where zip and unzip are installed (and the build opens packets),
# packets of three shapes zipped, stored and deflated (256 MiB of mail-like
# text, which deflates to about a quarter as real packets do; a million
# one-block messages; 65,536 conferences): vorndal PACKET, from
# the packet as it came each time, beside --fresh on it unpacked plus cp of
# the zip (the floor: the scan, the index, and a copy of every byte), and
# beside unzip -tq PACKET, which inflates every entry once; then again over
# the zip it left, with each run's peak memory.
#
#   bench/run.sh [-n RUNS] [-s "8 256"] [-r REBUILD] [-m MESSAGES]
#                [-z] MKPACKET VORNDAL [OTHER_VORNDAL]
#
# Ratios, not absolute times, are the figures to compare: machines differ and
# are noisy. Peak memory needs /usr/bin/time (Debian package time), system
# calls need strace; without them those columns say n/a.
set -euo pipefail

runs=5
sizes="8 256"
rebuild=
zips=
spread_messages=65536
while getopts "n:s:r:m:z" opt; do
  case $opt in
    n) runs=$OPTARG ;;
    s) sizes=$OPTARG ;;
    r) rebuild=$(realpath "$OPTARG") ;;
    z) zips=1 ;;
    m) spread_messages=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
  echo "usage: $0 [-n RUNS] [-s \"8 256\"] [-r REBUILD] [-m MESSAGES] [-z] MKPACKET VORNDAL [OTHER_VORNDAL]"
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
# A glob of 65,536 names is too long for some systems' argument lists.
clean() { find . -maxdepth 1 -iname '*.ndx' -delete; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median wall seconds of a command over $runs runs, after one warm-up; with
# before set, that command runs before each run, outside the timing.
runs_of() {
  local t=()
  for i in $(seq 0 "$runs"); do
    [ -n "${before:-}" ] && "$before"
    local start end
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    [ "$i" -gt 0 ] && t+=("$(( end - start ))")
  done
  printf '%s\n' "${t[@]}" | median | awk '{ printf "%.4f", $1 / 1e9 }'
}

# The same with the index files removed before each run.
time_runs() { before=clean runs_of "$@"; }

# Peak memory of a run, with the index files there as they are.
peak_of() {
  if [ -x /usr/bin/time ]; then
    { /usr/bin/time -f '%M' "$@" >/dev/null; } 2>&1 | tail -1
  else
    echo n/a
  fi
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
    clean
    "$b" >/dev/null
    messages=$(( $(find . -maxdepth 1 -name '*.NDX' -exec cat {} + | wc -c) / 5 ))
    peak=n/a
    if [ -x /usr/bin/time ]; then
      clean
      peak=$( { /usr/bin/time -f '%M' "$b" >/dev/null; } 2>&1 | tail -1)
    fi
    calls=n/a
    if command -v strace >/dev/null; then
      clean
      strace -f -c -o strace.txt "$b" >/dev/null
      calls=$(awk -v m="$messages" '$NF == "total" { printf "%.2f", $4 / m }' strace.txt)
    fi
    printf '%-8s %-9s %10s %12.0f %10s %14s %9.1f\n' "${mib}MiB" "#$n" "$wall" \
      "$(awk -v m="$messages" -v w="$wall" 'BEGIN { print m / w }')" "$peak" "$calls" \
      "$(awk -v w="$wall" -v r="$read_s" 'BEGIN { print w / r }')"
  done
  printf '%-8s %-9s %10s   (%d messages; dd bs=1M of=/dev/null)\n' "${mib}MiB" read "$read_s" "$messages"
done
if [ -n "$rebuild" ]; then
  echo
  printf '%-22s %-18s %10s %14s %10s %9s\n' packet run "wall s" "syscalls/file" "peak KiB" "vs floor"
  # All but the message file's reads, per index file.
  calls_of() {
    if command -v strace >/dev/null; then
      strace -f -c -o strace.txt "$@" >/dev/null || true
      awk -v f="$files" '$NF == "total" { t = $4 } $NF == "read" { r = $4 } END { printf "%.2f", (t - r) / f }' strace.txt
    else
      echo n/a
    fi
  }
  row() {  # label, run, wall, calls, peak
    printf '%-22s %-18s %10s %14s %10s %9.2f\n' "$1" "$2" "$3" "$4" "$5" \
      "$(awk -v w="$3" -v f="$floor_s" 'BEGIN { print w / f }')"
  }
  for shape in "random 256 60" "oneblock 1048576 8" "spread $spread_messages 65536"; do
    set -- $shape
    if [ "$1" = oneblock ]; then
      "$mkpacket" "$1" MESSAGES.DAT "$2" "$3" >/dev/null
    else
      "$mkpacket" "$1" MESSAGES.DAT "$2" "$3" 1 >/dev/null
    fi
    label="$1 $2 ($3)"
    clean
    floor_s=$(time_runs "$rebuild")
    sync_s=$(time_runs "$rebuild" -s)
    files=$( "$rebuild" >/dev/null; find . -maxdepth 1 -name '*.NDX' | wc -l )
    index_kib=$(( $(find . -maxdepth 1 -name '*.NDX' -exec cat {} + | wc -c) / 1024 ))
    row "$label" floor "$floor_s" - - 
    row "$label" "floor, synced" "$sync_s" - -
    n=0
    for b in "${binaries[@]}"; do
      n=$((n + 1))
      # A first run, from no index files; then runs over the files a
      # rebuild left, right already.
      for args in "--fresh" "" ; do
        name="#$n ${args:-plain}"
        wall=$(time_runs "$b" $args)
        clean; calls=$(calls_of "$b" $args)
        clean; peak=$(peak_of "$b" $args)
        row "$label" "$name" "$wall" "$calls" "$peak"
      done
      clean
      "$b" --fresh >/dev/null
      for args in "--fresh" "" "--check"; do
        name="#$n ${args:-plain}, again"
        wall=$(runs_of "$b" $args)
        calls=$(calls_of "$b" $args)
        peak=$(peak_of "$b" $args)
        row "$label" "$name" "$wall" "$calls" "$peak"
      done
      if [ "$1" = spread ]; then
        # Half the conferences' files there in lower case, the others to
        # make: each made file's name is decided beside all the others.
        lower_half() {
          clean
          "$b" --fresh >/dev/null
          perl -e 'for (glob "*.NDX") { (my $n = $_) =~ s/NDX$/ndx/;
                     if ($i++ % 2) { unlink($_) } else { rename($_, $n) } }'
        }
        wall=$(before=lower_half runs_of "$b")
        lower_half; calls=$(calls_of "$b")
        lower_half; peak=$(peak_of "$b")
        row "$label" "#$n plain, half lower" "$wall" "$calls" "$peak"
      fi
    done
    echo "$label: $files index files, $index_kib KiB of index"
  done
  echo "(syscalls/file: all but the message file's reads, per index file;"
  echo " again: over the index a rebuild left, right already; half lower: over"
  echo " half of it in lower case, the other half to make)"
  clean
fi
if [ -n "$zips" ] && command -v zip >/dev/null && command -v unzip >/dev/null; then
  echo
  printf '%-22s %-8s %-16s %10s %9s %10s\n' packet zip run "wall s" "vs floor" "peak KiB"
  # Each shape stored (zip -0) and deflated: the zip run beside what it
  # cannot do less than, --fresh on the packet unpacked plus a copy of the
  # zip made durable (cp, then sync of the copy), and unzip -tq, which
  # inflates every entry once. Every timed
  # zip run starts from the packet as it came, restored outside the timing.
  restore() { cp packet.orig MYBBS.QWK; }
  # The new zip must be on disk before the run ends: its copy is too.
  cp_synced() { cp packet.orig copy.QWK && sync copy.QWK; }
  b_fresh=${binaries[${#binaries[@]}-1]}
  for shape in "mail 256 60" "oneblock 1048576 60" "spread 65536 65536"; do
    set -- $shape
    "$mkpacket" "$1" MESSAGES.DAT "$2" "$3" >/dev/null
    label="$1 $2 ($3)"
    for how in stored deflated; do
      rm -f packet.orig MYBBS.QWK copy.QWK
      if [ "$how" = stored ]; then
        zip -q -0 packet.orig MESSAGES.DAT
      else
        zip -q packet.orig MESSAGES.DAT
      fi
      fresh_s=$(before=clean runs_of "$b_fresh" --fresh)
      cp_s=$(runs_of cp_synced)
      unzip_s=$(runs_of unzip -tq packet.orig)
      floor_s=$(awk -v f="$fresh_s" -v c="$cp_s" 'BEGIN { print f + c }')
      printf '%-22s %-8s %-16s %10s %9s\n' "$label" "$how" "--fresh + cp" "$floor_s" 1.00
      printf '%-22s %-8s %-16s %10s %9.2f\n' "$label" "$how" "unzip -tq" "$unzip_s" \
        "$(awk -v w="$unzip_s" -v f="$floor_s" 'BEGIN { print w / f }')"
      n=0
      for b in "${binaries[@]}"; do
        n=$((n + 1))
        wall=$(before=restore runs_of "$b" MYBBS.QWK)
        restore; peak=$(peak_of "$b" MYBBS.QWK)
        printf '%-22s %-8s %-16s %10s %9.2f %10s\n' "$label" "$how" "#$n PACKET" "$wall" \
          "$(awk -v w="$wall" -v f="$floor_s" 'BEGIN { print w / f }')" "$peak"
        # Over the zip that run left, its index entries right already.
        wall=$(runs_of "$b" MYBBS.QWK)
        peak=$(peak_of "$b" MYBBS.QWK)
        printf '%-22s %-8s %-16s %10s %9.2f %10s\n' "$label" "$how" "#$n PACKET, again" "$wall" \
          "$(awk -v w="$wall" -v f="$floor_s" 'BEGIN { print w / f }')" "$peak"
      done
    done
    clean
    rm -f MESSAGES.DAT packet.orig MYBBS.QWK copy.QWK
  done
  echo "(floor: vorndal --fresh on the packet unpacked, plus cp of the zip and"
  echo " sync of the copy; again: over the zip the run left, its index right)"
fi
n=0
for b in "${binaries[@]}"; do n=$((n + 1)); echo "#$n: $b"; done
