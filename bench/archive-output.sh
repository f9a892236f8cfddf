#!/usr/bin/env bash
# Archive output timing: corvale-cli converts an archive of grey scan pages
# (settings as created: height 1100, palette PNG) once into the folder named
# after the archive and once into "<name>.converted.zip". Every stored member
# rewrites the whole output archive, so the difference between the two runs is
# the cost of archive output; zip storing the same outputs in one go is shown
# beside it. Usage: bench/archive-output.sh BUILD_FOLDER [PAGES]
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
pages=${2:-${CORVALE_BENCH_PAGES:-200}}
cli="$build/cli/corvale-cli"
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pages"
# Pages of text-like bars at 100 dpi, each one a little different.
/usr/bin/python3 - "$work/pages" "$pages" <<'EOF'
import sys
from PIL import Image, ImageDraw
folder, count = sys.argv[1], int(sys.argv[2])
for n in range(count):
    im = Image.new('L', (850, 1200), 250)
    d = ImageDraw.Draw(im)
    for i, y in enumerate(range(90, 1110, 26)):
        d.rectangle([70, y, 120 + (y * 7 + n * 37 + i * 53) % 680, y + 11], fill=20 + (i * 11) % 60)
    im.save(f'{folder}/p{n:03d}.tif', compression='tiff_adobe_deflate')
EOF
(cd "$work/pages" && zip -q -X ../book.zip ./*.tif)

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
timed() {
    local t0
    t0=$(date +%s%N)
    "$@" >/dev/null 2>"$work/err.txt" || { echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
    echo $(($(date +%s%N) - t0))
}

cd "$work"
directory=$(timed "$cli" "$work/book.zip")
archive=$(timed "$cli" --set Archiving=Zip1 "$work/book.zip")
zipped=$(timed zip -q -r -X "$work/outputs.zip" book)
members=$(unzip -Z1 book.converted.zip | wc -l)
[[ "$members" == "$pages" ]] || { echo "book.converted.zip holds $members members, not $pages"; exit 1; }

echo "pages: $pages, source archive $(stat -c %s book.zip) bytes, output archive $(stat -c %s book.converted.zip) bytes"
printf '%-36s %10s %14s\n' run seconds seconds/page
for row in "corvale-cli, folder output:$directory" "corvale-cli, archive output:$archive" \
           "archive output minus folder output:$((archive - directory))" "zip -r of the folder output:$zipped"; do
    ns=${row##*:}
    printf '%-36s %10s %14s\n' "${row%:*}" "$(seconds "$ns")" "$(seconds $((ns / pages)))"
done
awk -v a="$archive" -v d="$directory" 'BEGIN { printf "archive rewriting: %.0f%% of the archive output run\n", 100 * (a - d) / a }'
