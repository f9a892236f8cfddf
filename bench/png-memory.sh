#!/usr/bin/env bash
# Peak resident memory of converting one 20000 x 28000 8-bit grey page with
# corvale-cli and the settings as created, the page stored as PNG and as
# deflate TIFF (/usr/bin/time -f %M, in kB; and the wall clock time). A PNG page that loads as it is
# resampled should cost about what the TIFF page costs, not the whole page.
# With a second corvale-cli (another build) given, ten PNG pages of the kinds
# scanners write (grey, interlaced grey, 1-bit, palette, colour, alpha,
# 16-bit) are converted by both, and their outputs must be the same bytes.
# Usage: bench/png-memory.sh BUILD_FOLDER [OTHER_CORVALE_CLI]
# (CORVALE_PAGE_SIZE="W H" makes a smaller page for a quick run.)
set -euo pipefail
build=$(cd "${1:-build-bench}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$build/cli/corvale-cli"
other=${2:-}
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }
[[ -x /usr/bin/time ]] || { echo "no /usr/bin/time"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
/usr/bin/python3 "$root/bench/make_huge_page.py" "$work" ${CORVALE_PAGE_SIZE:-}
uptime

# corvale-cli runs in a folder without a settings file: the settings as created.
peak() {
    local page=$1 runner=$2 dir
    dir=$(mktemp -d -p "$work")
    cp "$work/$page" "$dir/"
    env -C "$dir" /usr/bin/time -f '%M kB, %e s' -o "$dir/peak" "$runner" "$page" >/dev/null 2>"$dir/log"
    [[ -s "$dir/$page.png" || -s "$dir/$page.jpg" ]] || { echo "$page: no output"; exit 1; }
    cat "$dir/peak"
}
for page in huge-grey.png huge-grey.tif; do
    printf '%-14s peak %s\n' "$page" "$(peak "$page" "$cli")"
    [[ -n "$other" ]] && printf '%-14s peak %s (other build)\n' "$page" "$(peak "$page" "$other")"
done

if [[ -n "$other" ]]; then
    for runner in "$cli" "$other"; do
        dir="$work/out-$(basename "$(dirname "$(dirname "$runner")")")-$RANDOM"
        cp -r "$work/pages" "$dir"
        env -C "$dir" "$runner" . >/dev/null 2>&1
        outputs+=("$dir")
    done
    differ=0
    for page in "$work"/pages/*.png; do
        name=$(basename "$page")
        for ext in png jpg; do
            a="${outputs[0]}/$name.$ext" b="${outputs[1]}/$name.$ext"
            [[ -e "$a" || -e "$b" ]] || continue
            if cmp -s "$a" "$b"; then echo "$name.$ext: same bytes"; else echo "$name.$ext: DIFFERS"; differ=1; fi
        done
    done
    exit $differ
fi
