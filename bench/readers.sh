#!/usr/bin/env bash
# Whole-process processor time (user + system, mean of several runs) of tiffcp
# and vips reading, and writing back uncompressed, the pages bench_readers
# loads; compare with the benchmark's CPU column.
set -euo pipefail
build=${1:-build-bench}
runs=${RUNS:-5}
dir="$build/reader-pages"
/usr/bin/python3 "$(dirname "$0")/make_reader_pages.py" "$dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# shellcheck source=../scripts/processor-time.sh
source "$(dirname "$0")/../scripts/processor-time.sh"

echo "mean processor time of $runs runs"
printf '%-26s %14s %14s\n' page "tiffcp -c none" "vips copy"
for page in page-rgb.tif page-rgb-planar.tif page-rgb-planar-deflate.tif page-grey.tif page-grey-packbits.tif \
            page-grey-lzw.tif page-bilevel-g4.tif; do
    printf '%-26s %11s ms %11s ms\n' "$page" \
        "$(mean_ms tiffcp -c none "$dir/$page" "$scratch/out.tif")" \
        "$(mean_ms vips copy "$dir/$page" "$scratch/out.v")"
done
