#!/usr/bin/env bash
# Times ImageMagick's convert writing the pages of bench_png_jpeg: PNG at
# level 7 (palette PNG for the grey page, truecolour for the colour page) and
# JPEG at quality 85. Each figure is the mean processor time (user + system)
# of several runs minus the time convert takes to start and read the page
# (convert page null:); processor time, as the benchmark's CPU column, keeps
# the comparison fair on a busy machine.
set -euo pipefail
build=${1:-build-bench}
runs=${RUNS:-10}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_png_jpeg" --write-pages "$dir"

# shellcheck source=../scripts/processor-time.sh
source "$(dirname "$0")/../scripts/processor-time.sh"

report() {  # name, page, output options...
  local name=$1 page=$2
  shift 2
  local base total out=${*: -1}
  out=${out#*:}
  base=$(mean_ms convert "$dir/$page" null:)
  total=$(mean_ms convert "$dir/$page" "$@")
  printf '%-34s %5d ms (total %d ms, start and read %d ms), %d bytes\n' \
    "$name" $((total - base)) "$total" "$base" "$(stat -c %s "$out")"
}

echo "convert ($(convert -version | head -1 | cut -d' ' -f2-3)), mean of $runs runs"
report "convert PNG level 7, grey page" page8.pgm -define png:compression-level=7 "PNG8:$dir/out8.png"
report "convert PNG level 7, colour page" page24.ppm -define png:compression-level=7 "PNG24:$dir/out24.png"
report "convert JPEG quality 85, colour" page24.ppm -quality 85 "$dir/out24.jpg"
report "convert JPEG quality 85, grey" page8.pgm -quality 85 "$dir/out8.jpg"
