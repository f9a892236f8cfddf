#!/usr/bin/env bash
# Archive output timing: corvale-cli converts an archive of grey scan pages
# once into the folder named after the archive and once into
# "<name>.converted.zip"; zip storing the folder output in one go is shown
# beside them. The target: archive output costs at most 1.1 x (folder output +
# zip -r). Wall time and CPU time (user + system, of the process and its
# children) are both shown: on a shared machine the CPU time is the steadier.
#
# Usage: bench/archive-output.sh BUILD_FOLDER [PAGES...]   (default: 200 2000)
# Runs of up to 500 pages use pages of 850 x 1200 converted with the settings
# as created (height 1100, palette PNG); larger runs use pages of 425 x 600
# kept at their size (MFixed=MNoResize), so that 2,000 pages take minutes,
# not an hour.
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
shift || true
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(${CORVALE_BENCH_PAGES:-200 2000})
cli="$build/cli/corvale-cli"
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "wall cpu" seconds of a command run in the work folder.
timed() {
    local TIMEFORMAT='%R %U %S' t
    t=$( { time "$@" >/dev/null 2>"$work/err.txt"; } 2>&1 ) || { echo "failed: $*" >&2; cat "$work/err.txt" >&2; return 1; }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}

for pages in "${counts[@]}"; do
    rm -rf "$work/run" && mkdir -p "$work/run/pages" && cd "$work/run"
    if ((pages <= 500)); then
        width=850 height=1200 settings=()
    else
        width=425 height=600 settings=(--set MFixed=MNoResize)
    fi
    # Pages of text-like bars at 100 dpi, each one a little different.
    /usr/bin/python3 - "$work/run/pages" "$pages" "$width" "$height" <<'EOF'
import sys
from PIL import Image, ImageDraw
folder, count, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for n in range(count):
    im = Image.new('L', (width, height), 250)
    d = ImageDraw.Draw(im)
    step = max(8, height // 46)
    for i, y in enumerate(range(height * 3 // 40, height * 37 // 40, step)):
        d.rectangle([width // 12, y, width // 7 + (y * 7 + n * 37 + i * 53) % (width * 4 // 5), y + step // 2],
                    fill=20 + (i * 11) % 60)
    im.save(f'{folder}/p{n:04d}.tif', compression='tiff_adobe_deflate')
EOF
    (cd pages && zip -q -X ../book.zip ./*.tif)

    read -r dWall dCpu < <(timed "$cli" "${settings[@]}" "$work/run/book.zip")
    read -r aWall aCpu < <(timed "$cli" "${settings[@]}" --set Archiving=Zip1 "$work/run/book.zip")
    read -r zWall zCpu < <(timed zip -q -r -X "$work/run/outputs.zip" book)
    members=$(unzip -Z1 book.converted.zip | wc -l)
    [[ "$members" == "$pages" ]] || { echo "book.converted.zip holds $members members, not $pages"; exit 1; }
    unzip -tqq book.converted.zip || { echo "unzip -t refuses book.converted.zip"; exit 1; }

    echo "pages: $pages of ${width}x${height}${settings[*]:+ (${settings[*]})}, source archive $(stat -c %s book.zip) bytes," \
         "output archive $(stat -c %s book.converted.zip) bytes, zip -r archive $(stat -c %s outputs.zip) bytes"
    printf '%-30s %10s %10s %14s\n' run "wall s" "cpu s" "wall ms/page"
    for row in "corvale-cli, folder output:$dWall:$dCpu" "corvale-cli, archive output:$aWall:$aCpu" \
               "zip -r of the folder output:$zWall:$zCpu"; do
        IFS=: read -r name wall cpu <<<"$row"
        printf '%-30s %10s %10s %14s\n' "$name" "$wall" "$cpu" "$(awk -v w="$wall" -v n="$pages" 'BEGIN { printf "%.1f", 1000 * w / n }')"
    done
    awk -v a="$aWall" -v d="$dWall" -v z="$zWall" -v ac="$aCpu" -v dc="$dCpu" -v zc="$zCpu" 'BEGIN {
        printf "archive output / (folder output + zip -r): wall %.3f, cpu %.3f (target at most 1.1)\n\n",
               a / (d + z), ac / (dc + zc) }'
    cd "$work"
done
