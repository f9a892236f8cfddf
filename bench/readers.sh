#!/usr/bin/env bash
# Whole-process time of tiffcp and vips reading (and writing back) the pages
# that bench_readers loads; best of 5 runs, in milliseconds.
set -euo pipefail
build=${1:-build-bench}
dir="$build/reader-pages"
/usr/bin/python3 "$(dirname "$0")/make_reader_pages.py" "$dir"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
best() {
    local best=
    for _ in 1 2 3 4 5; do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        local ms=$(((end - start) / 1000000))
        [[ -z "$best" || $ms -lt $best ]] && best=$ms
    done
    echo "$best"
}
printf '%-26s %14s %14s\n' page "tiffcp -c none" "vips copy"
for page in page-rgb.tif page-grey.tif page-grey-packbits.tif; do
    printf '%-26s %11s ms %11s ms\n' "$page" \
        "$(best tiffcp -c none "$dir/$page" "$scratch/out.tif")" \
        "$(best vips copy "$dir/$page" "$scratch/out.v")"
done
