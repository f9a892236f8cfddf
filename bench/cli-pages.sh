#!/usr/bin/env bash
# Whole-page timing: corvale-cli over three A4 pages at 300 dpi (colour, grey,
# Group 3 fax) with the settings as created (height 1100, Mitchell filter of
# width 3), next to ImageMagick and vips doing the same resize on the same
# pages in the same sitting. Usage: bench/cli-pages.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/cli/corvale-cli"
runs=${CORVALE_BENCH_RUNS:-3}
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pages"
/usr/bin/python3 "$root/samples/make-samples.py" "$work" 300
convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$work/pages/colour.tif"
convert "$work/grey.png" -compress zip "$work/pages/grey.tif"
convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax.tif"
tiffcp -c g3:1d -r 64 "$work/fax.tif" "$work/pages/fax.tif"
pages=("$work/pages/colour.tif" "$work/pages/grey.tif" "$work/pages/fax.tif")

# Best of $runs wall-clock times of a command, in nanoseconds.
best() {
    local best_ns=0 t0 ns
    for ((r = 0; r < runs; r++)); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
        ns=$(($(date +%s%N) - t0))
        ((best_ns == 0 || ns < best_ns)) && best_ns=$ns
    done
    echo "$best_ns"
}

corvale() { (cd "$work" && "$cli" "${pages[@]}"); }
magick() { for p in "${pages[@]}"; do convert "$p" -filter Mitchell -resize x1100 "$p.im.jpg"; done; }
scale=$(awk 'BEGIN { printf "%.9f", 1100 / 3508 }')
vipsrun() { for p in "${pages[@]}"; do vips resize "$p" "$p.vips.jpg" "$scale" --kernel mitchell; done; }

identify "${pages[@]}" | awk '{print "page: " $1 " " $3 " " $5}'
printf '%-12s %10s %14s\n' tool seconds seconds/page
for tool in corvale magick vipsrun; do
    ns=$(best $tool)
    awk -v t="$tool" -v ns="$ns" -v n="${#pages[@]}" 'BEGIN { printf "%-12s %10.3f %14.3f\n", t, ns / 1e9, ns / 1e9 / n }'
done
identify "$work/pages/"*.jpg "$work/pages/"*.png 2>/dev/null | awk '{print "output: " $1 " " $3}'
