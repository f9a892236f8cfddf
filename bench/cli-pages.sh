#!/usr/bin/env bash
# Whole-process timing of one A4 page at 300 dpi (colour, 8-bit grey, Group 3
# fax, and the colour page as JPEG) through corvale-cli with the settings as created (height 1100, Mitchell
# filter of width 3), next to vips and ImageMagick doing the same resize of
# the same page. The tools take turns run after run, so a busy machine slows
# them alike; each time is the median of the runs (wall clock, and processor
# seconds of all threads), and the peak resident memory is the largest of the runs.
# Starting a process under the measuring commands (time, env) costs tens of
# milliseconds on some machines: a run of `true` in the same harness is timed
# with the tools, and its median is taken off every wall time before the
# ratio is made. Usage: bench/cli-pages.sh BUILD_FOLDER
# (CORVALE_BENCH_RUNS sets the number of runs, 5 by default).
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/cli/corvale-cli"
runs=${CORVALE_BENCH_RUNS:-5}
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }
for tool in vips convert tiffcp; do
    command -v "$tool" >/dev/null || { echo "no $tool (scripts/setup --bench installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pages"
/usr/bin/python3 "$root/samples/make-samples.py" "$work" 300 >/dev/null
convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$work/pages/colour.tif"
convert "$work/grey.png" -compress zip "$work/pages/grey.tif"
convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax.tif"
tiffcp -c g3:1d -r 64 "$work/fax.tif" "$work/pages/fax.tif"
# The colour page as a scanner's JPEG, a fourth page beside the three TIFFs.
convert "$work/colour.png" -quality 90 "$work/pages/jpeg.jpg"

scale=$(awk 'BEGIN { printf "%.9f", 1100 / 3508 }')
tools=(corvale vips magick none)
# The command of a tool on one page, each started the same way; corvale-cli
# runs in the scratch folder, which has no settings file, so it takes the
# settings as created.
command_of() {
    case $1 in
        corvale) cmd=(env -C "$work" "$cli" "$2") ;;
        vips) cmd=(env -C "$work" vips resize "$2" "$2.vips.jpg" "$scale" --kernel mitchell) ;;
        magick) cmd=(env -C "$work" convert "$2" -filter Mitchell -resize x1100 "$2.im.jpg") ;;
        none) cmd=(env -C "$work" true) ;;  # the harness alone
    esac
}

# One run: wall-clock nanoseconds, peak resident kilobytes and processor
# seconds (user + system, all threads).
measure() {
    local t0 ns
    t0=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/mem" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    ns=$(($(date +%s%N) - t0))
    echo "$ns $(awk '{ print $1, $2 + $3 }' "$work/mem")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "runs: $runs per tool and page, interleaved; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %9s %10s %8s %9s %13s | %9s %7s %8s | %10s %7s %8s\n' page harness-s corvale-s vips-s magick-s corvale/vips \
    corvale-MB vips-MB magick-MB corvale-cpu vips-cpu magick-cpu
for page in colour grey fax jpeg; do
    path="$work/pages/$page.tif"
    [[ $page == jpeg ]] && path="$work/pages/$page.jpg"
    declare -A times=() mems=() med=() cpus=() cpu=()
    for ((r = 0; r < runs; r++)); do
        for tool in "${tools[@]}"; do
            command_of "$tool" "$path"
            read -r ns kb seconds < <(measure "${cmd[@]}")
            times[$tool]+="$ns "
            cpus[$tool]+="$seconds "
            ((kb > ${mems[$tool]:-0})) && mems[$tool]=$kb
        done
    done
    for tool in "${tools[@]}"; do
        med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
        cpu[$tool]=$(tr ' ' '\n' <<<"${cpus[$tool]}" | grep . | median)
    done
    awk -v p="$page" -v h="${med[none]}" -v c="${med[corvale]}" -v v="${med[vips]}" -v m="${med[magick]}" \
        -v cm="${mems[corvale]}" -v vm="${mems[vips]}" -v mm="${mems[magick]}" \
        -v cc="${cpu[corvale]}" -v vc="${cpu[vips]}" -v mc="${cpu[magick]}" 'BEGIN {
        c -= h; v -= h; m -= h
        printf "%-8s %9.3f %10.3f %8.3f %9.3f %13.2f | %10.1f %7.1f %8.1f | %10.2f %7.2f %8.2f\n", p, h / 1e9, c / 1e9,
            v / 1e9, m / 1e9, c / v, cm / 1024, vm / 1024, mm / 1024, cc, vc, mc }'
    unset times mems med cpus cpu
done
identify "$work/pages/"*.tif.* "$work/pages/"*.jpg.* 2>/dev/null | awk '{print "output: " $1 " " $2 " " $3}'
