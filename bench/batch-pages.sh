#!/usr/bin/env bash
# A whole batch as users run one: 120 A4 pages at 300 dpi (40 colour TIFFs,
# 40 8-bit grey TIFFs, 40 Group 3 fax TIFFs) in one folder, converted to
# height 1100 by corvale-cli with two jobs (settings as created: Mitchell 3,
# JPEG 85, PNG 7), by vipsthumbnail in one process, and by vips resize with
# the Mitchell kernel under GNU parallel two at a time. The tools take turns,
# run after run; each figure is the median of the runs: wall seconds,
# processor seconds (user + system, all threads) and peak resident memory
# (the largest process; for parallel, the largest vips). Usage:
# bench/batch-pages.sh BUILD_FOLDER (CORVALE_BENCH_RUNS runs, 3 by default).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/cli/corvale-cli"
runs=${CORVALE_BENCH_RUNS:-3}
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }
for tool in vips vipsthumbnail parallel convert tiffcp; do
    command -v "$tool" >/dev/null || { echo "no $tool (scripts/setup --bench installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/samples/make-samples.py" "$work" 300 >/dev/null
convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$work/colour.tif"
convert "$work/grey.png" -compress zip "$work/grey.tif"
convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax1.tif"
tiffcp -c g3:1d -r 64 "$work/fax1.tif" "$work/fax.tif"
kinds=(colour grey fax)

# A fresh folder of the 120 pages and its list.
pages() {
    rm -rf "$work/pages" && mkdir "$work/pages"
    for ((i = 0; i < 120; i++)); do
        cp "$work/${kinds[i % 3]}.tif" "$work/pages/p$(printf %03d "$i").tif"
    done
    ls "$work/pages/"*.tif >"$work/pages.txt"
    sync
}

scale=$(awk 'BEGIN { printf "%.9f", 1100 / 3508 }')
tools=(corvale vipsthumbnail vips-parallel)
command_of() {
    case $1 in
        corvale) cmd=(env -C "$work" "$cli" --jobs 2 pages) ;;
        vipsthumbnail) cmd=(sh -c 'cd "$1/pages" && vipsthumbnail --size x1100 -o %s.thumb.jpg *.tif' - "$work") ;;
        vips-parallel) cmd=(parallel --will-cite -j2 vips resize {} {}.vips.jpg "$scale" --kernel mitchell
                            :::: "$work/pages.txt") ;;
    esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A walls=() cpus=() mems=()
echo "120 pages, $runs runs per tool, interleaved; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 0; r < runs; r++)); do
    for tool in "${tools[@]}"; do
        pages
        command_of "$tool"
        t0=$(date +%s%N)
        # %M of GNU time is the largest resident set among the process and
        # the children it waited for.
        /usr/bin/time -f "%M %U %S" -o "$work/time" "${cmd[@]}" >/dev/null 2>&1 || { echo "failed: $tool"; exit 1; }
        walls[$tool]+="$((($(date +%s%N) - t0) / 1000000)) "
        read -r kb user sys <"$work/time"
        cpus[$tool]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') "
        ((kb > ${mems[$tool]:-0})) && mems[$tool]=$kb
    done
done
printf '%-16s %9s %9s %9s %13s\n' tool wall-s cpu-s peak-MB "corvale/this"
for tool in "${tools[@]}"; do
    wall=$(tr ' ' '\n' <<<"${walls[$tool]}" | grep . | median)
    cpu=$(tr ' ' '\n' <<<"${cpus[$tool]}" | grep . | median)
    [[ $tool == corvale ]] && corvale=$wall
    awk -v t="$tool" -v w="$wall" -v c="$cpu" -v m="${mems[$tool]}" -v k="$corvale" 'BEGIN {
        printf "%-16s %9.2f %9.2f %9.1f %13.2f\n", t, w / 1000, c, m / 1024, k / w }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
