#!/usr/bin/env bash
# A scanned book of PAGES pages (300 by default) as one PDF, against the same
# pages as JPEG files, both through corvale-cli with the settings as created
# (height 1100, Mitchell, JPEG out); and against what a user would do
# instead: take the scans out with `pdfimages -all` and convert those, or
# draw the pages again with `pdftoppm -r 300` and convert the drawings.
# Pages are A4 at 150 dpi (1240 x 1754), colour and grey JPEGs by turns,
# put into the PDF as they are by img2pdf. Wall time and peak resident memory
# (of the largest process of each step) per way; pdftoppm draws only the
# first RENDER pages (30 by default), and its figures are scaled up to all
# the pages, said so in the output. Usage: bench/pdf-pages.sh BUILD [PAGES]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
pages=${2:-300}
render=${CORVALE_BENCH_RENDER:-30}
cli="$build/cli/corvale-cli"
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }
for tool in img2pdf pdfimages pdftoppm convert; do
    command -v "$tool" >/dev/null || { echo "no $tool"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files" "$work/pdf" "$work/extracted" "$work/drawn"
# Ten distinct pages, repeated.
for i in 0 1 2 3 4 5 6 7 8 9; do
    if (( i % 2 )); then kind="-colorspace Gray"; else kind=""; fi
    convert -seed $i -size 620x877 plasma: -resize 1240x1754! $kind -units PixelsPerInch -density 150 \
        -quality 85 "$work/base-$i.jpg"
done
for ((p = 1; p <= pages; p++)); do
    cp "$work/base-$((p % 10)).jpg" "$work/files/$(printf 'p%04d.jpg' $p)"
done
img2pdf "$work"/files/*.jpg -o "$work/pdf/book.pdf"
ls "$work"/files/*.jpg | head -n "$render" | xargs img2pdf -o "$work/render.pdf"

# seconds and peak KiB of one command
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    tail -1 "$work/time.txt"
}
report() { printf '%-44s %8.2f s %8d MiB\n' "$1" "$2" "$(( $3 / 1024 ))"; }

echo "$pages pages, A4 at 150 dpi, $(du -k "$work/pdf/book.pdf" | cut -f1) KiB as a PDF; $(nproc) processors"
read -r t m <<<"$(measure "$cli" "$work/files")"
report "corvale-cli, the pages as JPEG files" "$t" "$m"
files=$t
read -r t m <<<"$(measure "$cli" "$work/pdf/book.pdf")"
report "corvale-cli, the PDF" "$t" "$m"
awk -v a="$t" -v b="$files" 'BEGIN { printf "%-44s %8.3f\n", "ratio PDF / files", a / b }'

read -r t1 m1 <<<"$(measure pdfimages -all "$work/pdf/book.pdf" "$work/extracted/p")"
read -r t2 m2 <<<"$(measure "$cli" "$work/extracted")"
report "pdfimages -all" "$t1" "$m1"
report "  then corvale-cli on what it took out" "$t2" "$m2"
awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%-44s %8.2f s\n", "  together", a + b }'

read -r t1 m1 <<<"$(measure pdftoppm -r 300 -png "$work/render.pdf" "$work/drawn/p")"
read -r t2 m2 <<<"$(measure "$cli" "$work/drawn")"
scale=$(awk -v p="$pages" -v r="$render" 'BEGIN { print p / r }')
report "pdftoppm -r 300 -png ($render pages)" "$t1" "$m1"
report "  then corvale-cli on the drawings" "$t2" "$m2"
awk -v a="$t1" -v b="$t2" -v s="$scale" -v p="$pages" \
    'BEGIN { printf "%-44s %8.2f s\n", "  together, scaled to " p " pages", (a + b) * s }'
