#!/usr/bin/env bash
# Scale-out timing: corvale-cli over 200 A4 pages at 300 dpi (a mix of colour,
# grey and Group 3 fax pages, settings as created) with one job, with two
# jobs (--jobs 2) and as two shards side by side, next to `vips resize` to the
# same height run by GNU parallel two at a time over the same files; then the
# time to queue 100,000 listed paths. Usage: bench/scale-out.sh BUILD_FOLDER [PAGES]
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/cli/corvale-cli"
count=${2:-200}
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/samples/make-samples.py" "$work" 300
convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$work/colour.tif"
convert "$work/grey.png" -compress zip "$work/grey.tif"
convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax1.tif"
tiffcp -c g3:1d -r 64 "$work/fax1.tif" "$work/fax.tif"
kinds=(colour grey fax)

# A fresh folder of $count pages (hard links to the three originals) and its list.
pages() {
    rm -rf "$work/pages" && mkdir "$work/pages"
    for ((i = 0; i < count; i++)); do
        ln "$work/${kinds[i % 3]}.tif" "$work/pages/p$(printf %04d "$i").tif"
    done
    ls "$work/pages/"*.tif >"$work/pages.txt"
}
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }
row() { awk -v t="$1" -v ns="$2" -v n="$count" 'BEGIN { printf "%-34s %9.2f %12.2f\n", t, ns / 1e9, n / (ns / 1e9) }'; }

printf '%-34s %9s %12s\n' run seconds pages/second
for jobs in 1 2; do
    pages
    t0=$(date +%s%N)
    (cd "$work" && "$cli" --jobs "$jobs" --from pages.txt >/dev/null)
    row "corvale-cli --jobs $jobs" $(($(date +%s%N) - t0))
done

pages
t0=$(date +%s%N)
(cd "$work" && "$cli" --shard 0/2 --from pages.txt >/dev/null) &
(cd "$work" && "$cli" --shard 1/2 --from pages.txt >/dev/null) &
wait
row "corvale-cli, 2 shards side by side" $(($(date +%s%N) - t0))

pages
scale=$(awk 'BEGIN { printf "%.9f", 1100 / 3508 }')
t0=$(date +%s%N)
parallel --will-cite -j2 vips resize {} {}.vips.jpg "$scale" --kernel mitchell :::: "$work/pages.txt"
row "vips resize, parallel -j2" $(($(date +%s%N) - t0))

# Queue loading: 100,000 listed files in 100 folders, queued and listed.
mkdir -p "$work/many"
(cd "$work/many" && for f in $(seq 0 99); do mkdir "f$f"; done &&
    seq 0 99999 | awk -v d="$work/many" '{ printf "%s/f%d/p%06d.tif\n", d, $1 % 100, $1 }' >"$work/many.txt" &&
    xargs -a "$work/many.txt" touch)
for n in 25000 50000 100000; do
    head -n "$n" "$work/many.txt" >"$work/list.txt"
    t0=$(date +%s%N)
    "$cli" --list --from "$work/list.txt" >/dev/null
    echo "queue loading of $n listed paths: $(seconds $(($(date +%s%N) - t0))) s"
done
