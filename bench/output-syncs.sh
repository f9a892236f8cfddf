#!/usr/bin/env bash
# The share of a run spent waiting for its outputs to reach the disk: 300
# small pages (A4 at 100 dpi, colour, grey and Group 3 fax in turn, settings
# as created) converted by corvale-cli into a folder on the disk, and the same
# into a folder in memory (tmpfs), where a sync costs nothing. Once keeping
# the sources, once deleting them (an output's folder is synced as well before
# its source goes). Usage: bench/output-syncs.sh BUILD_FOLDER [BUILD_FOLDER...]
# (several builds are timed in turn, for a before and after; CORVALE_BENCH_RUNS
# sets the runs of each, 3 by default, 0 for the strace part alone;
# CORVALE_BENCH_DISK the folder on disk).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${CORVALE_BENCH_RUNS:-3}
count=300
disk=$(mktemp -d "${CORVALE_BENCH_DISK:-$root}/.output-syncs.XXXXXX")
memory=$(mktemp -d /dev/shm/output-syncs.XXXXXX)
trap 'rm -rf "$disk" "$memory"' EXIT
[[ $(stat -f -c %T "$disk") != tmpfs ]] || { echo "$disk is in memory: set CORVALE_BENCH_DISK"; exit 1; }

originals=$memory/originals
mkdir -p "$originals"
/usr/bin/python3 "$root/samples/make-samples.py" "$originals" 100 >/dev/null
convert "$originals/colour.png" -compress zip -define tiff:predictor=2 "$originals/colour.tif"
convert "$originals/grey.png" -compress zip "$originals/grey.tif"
convert "$originals/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none \
    "$originals/fax1.tif"
tiffcp -c g3:1d -r 64 "$originals/fax1.tif" "$originals/fax.tif"
kinds=(colour grey fax)

# A fresh folder of pages in $1.
pages() {
    rm -rf "$1/pages" && mkdir "$1/pages"
    for ((i = 0; i < count; i++)); do
        cp "$originals/${kinds[i % 3]}.tif" "$1/pages/p$(printf %04d "$i").tif"
    done
    sync
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Median wall seconds and processor seconds of a run of build $1 in folder
# $2, with options $3.
timed() {
    local walls="" cpus="" t0 r
    for ((r = 0; r < runs; r++)); do
        pages "$2"
        t0=$(date +%s%N)
        # shellcheck disable=SC2086
        /usr/bin/time -f "%U %S" -o "$2/cpu" env -C "$2" "$1/cli/corvale-cli" $3 pages >/dev/null 2>&1
        walls+="$((($(date +%s%N) - t0) / 1000000)) "
        cpus+="$(awk '{ print $1 + $2 }' "$2/cpu") "
    done
    echo "$(tr ' ' '\n' <<<"$walls" | grep . | median) $(tr ' ' '\n' <<<"$cpus" | grep . | median)"
}

echo "$count pages, median of $runs runs; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
((runs > 0)) && printf '%-28s %-16s %9s %9s %9s %11s\n' build sources disk-s memory-s cpu-s "sync share"
((runs > 0)) && for build in "$@"; do
    build=$(cd "$build" && pwd)
    for mode in kept deleted; do
        options=""
        [[ $mode == deleted ]] && options="--set DeleteSourceInDir.Checked=True"
        read -r onDisk cpu < <(timed "$build" "$disk" "$options")
        read -r inMemory _ < <(timed "$build" "$memory" "$options")
        awk -v b="$(basename "$(dirname "$build")")/$(basename "$build")" -v m="$mode" -v d="$onDisk" \
            -v t="$inMemory" -v c="$cpu" 'BEGIN {
            printf "%-28s %-16s %9.2f %9.2f %9.2f %10.0f%%\n", b, m, d / 1000, t / 1000, c, 100 * (d - t) / d }'
    done
done

# Wall time shifts with the load of a shared machine; what the run's own
# thread waits for does not. One run of each build on disk under strace, on
# one processor (so conversion runs no threads of its own): the time the run's
# thread spent in fsync, and blocked in futex waits (what it waits for when the
# syncs run on another thread), against the run's wall time under strace.
if command -v strace >/dev/null; then
    printf '\n%-28s %-10s %9s %12s %12s %9s\n' build sources wall-s "fsync-s" "blocked-s" share
    for build in "$@"; do
        build=$(cd "$build" && pwd)
        for mode in kept deleted; do
            options=""
            [[ $mode == deleted ]] && options="--set DeleteSourceInDir.Checked=True"
            pages "$disk"
            t0=$(date +%s%N)
            # shellcheck disable=SC2086
            (cd "$disk" && exec taskset -c 0 strace -f -T -qq -e trace=fsync,futex -o "$memory/trace" \
                "$build/cli/corvale-cli" $options pages >/dev/null 2>&1)
            wall=$((($(date +%s%N) - t0) / 1000000))
            main=$(head -n1 "$memory/trace" | awk '{ print $1 }')
            awk -v main="$main" -v w="$wall" -v b="$(basename "$(dirname "$build")")/$(basename "$build")" -v m="$mode" '
                match($0, /<[0-9.]+>$/) {
                    t = substr($0, RSTART + 1, RLENGTH - 2)
                    if ($1 != main) next
                    if ($0 ~ /fsync/) f += t; else if ($0 ~ /futex/) x += t
                }
                END { printf "%-28s %-10s %9.2f %12.2f %12.2f %8.0f%%\n", b, m, w / 1000, f, x, 100 * (f + x) / (w / 1000) }' \
                "$memory/trace"
        done
    done
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
