#!/usr/bin/env bash
# The PNG level table of bench_png_levels on A4 pages drawn at 300 dpi (the
# size scanners deliver; the run resizes them to 1100 rows), made with the
# commands of samples/make-samples.sh, then its timings unless --table only.
# Usage: bench/png_levels.sh BUILD_FOLDER [--table | BENCHMARK_OPTIONS...]
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bench="$build/bench/bench_png_levels"
[[ -x "$bench" ]] || { echo "no $bench (configure with -DCORVALE_BENCH=ON)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/samples/make-samples.py" "$work" 300 >/dev/null
convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$work/page1-colour.tif"
convert "$work/grey.png" -compress zip "$work/page2-grey.tif"
convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax.tif"
tiffcp -c g3:1d -r 64 "$work/fax.tif" "$work/page3-fax.tif"
convert "$work/png.png" -colors 16 +dither -define png:exclude-chunks=date,time "$work/page4-palette.png"
convert "$work/jpeg.png" -quality 80 "$work/page5-photo.jpg"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# The table fails when some level's output is larger than zlib's.
status=0
CORVALE_PNG_PAGES=$work "$bench" --table || status=$?
[[ ${2:-} == --table ]] && exit $status
CORVALE_PNG_PAGES=$work "$bench" --benchmark_min_time=0.3 "${@:2}"
exit $status
