#!/usr/bin/env bash
# Times ImageMagick's convert resizing the page of bench_resample (2480x3508
# colour, stored as an uncompressed TIFF) to 1100 pixels height with its
# Mitchell filter. The figure is the mean processor time (user + system) of
# several runs minus the time convert takes to start, read the page and write
# a copy of the result size (convert page -crop 778x1100+0+0); processor time,
# as the benchmark's CPU column, keeps the comparison fair on a busy machine.
set -euo pipefail
build=${1:-build-bench}
runs=${RUNS:-5}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$build/bench/bench_resample" --write-page "$dir"
convert "$dir/page.ppm" -compress none "$dir/page.tif"

# shellcheck source=../scripts/processor-time.sh
source "$(dirname "$0")/../scripts/processor-time.sh"

base=$(mean_ms convert "$dir/page.tif" -crop 778x1100+0+0 +repage "$dir/copy.tif")
total=$(mean_ms convert "$dir/page.tif" -filter Mitchell -resize x1100 "$dir/out.tif")
echo "convert ($(convert -version | head -1 | cut -d' ' -f2-3)), mean of $runs runs"
printf '%-40s %5d ms (total %d ms, start, read and write %d ms), %s\n' \
  "convert -filter Mitchell -resize x1100" $((total - base)) "$total" "$base" \
  "$(identify -format '%wx%h' "$dir/out.tif")"
