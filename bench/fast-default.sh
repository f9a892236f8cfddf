#!/usr/bin/env bash
# Every figure of bench/fast-default.md: the default job count against
# --jobs 1 and --jobs 2, and archive output against folder output + zip -r.
#
#   bench/fast-default.sh BUILD [BASE_BUILD]
#
# BUILD is the build measured; BASE_BUILD, when given, an older build whose
# corvale-cli runs beside it (the "today" rows). Runs are interleaved (A/B/A/B
# ...), CORVALE_BENCH_RUNS times (5 by default); each figure is the median:
# wall seconds, processor seconds (user + system, all threads) and peak
# resident memory (GNU time %M), with the load average before and after.
#
# 1. The 120-page batch (40 colour, 40 grey, 40 Group 3 fax TIFFs, A4 at
#    300 dpi, as bench/batch-pages.sh makes them): corvale-cli with no
#    options, --jobs 1 and --jobs 2; the outputs of every mode compared byte
#    for byte with those of --jobs 1.
# 2. One large grey page (20000 x 28000, bench/make_huge_page.py) under
#    perf stat, with --jobs 1, 2 and the default, and its peak memory.
# 3. 300 pages (colour and fax in turn) of folder F into F.converted.zip,
#    against folder output followed by zip -r of the outputs.
# 4. cap: two such pages kept at their size with the default job count,
#    against one: the peak memory the look-ahead's cap allows.
# Sections: CORVALE_BENCH_PARTS="batch huge cap archive" (all by default).
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD [BASE_BUILD]}" && pwd)
base=${2:+$(cd "$2" && pwd)}
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${CORVALE_BENCH_RUNS:-5}
parts=${CORVALE_BENCH_PARTS:-batch huge cap archive}
cli="$build/cli/corvale-cli"
[[ -x "$cli" ]] || { echo "no $cli"; exit 1; }
[[ -z "$base" || -x "$base/cli/corvale-cli" ]] || { echo "no $base/cli/corvale-cli"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

declare -A walls=() cpus=() mems=()
# timed NAME COMMAND...: one run, its figures added to NAME's.
timed() {
    local name=$1 t0 kb user sys
    shift
    t0=$(date +%s%N)
    /usr/bin/time -f "%M %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { echo "failed: $*"; cat "$work/err"; exit 1; }
    walls[$name]+="$((($(date +%s%N) - t0) / 1000000)) "
    read -r kb user sys <"$work/time"
    cpus[$name]+="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') "
    mems[$name]+="$kb "
}
report() {
    printf '%-34s %8s %8s %14s\n' run wall-s cpu-s "peak MB (min-max)"
    local name wall cpu mem lo hi
    for name in "$@"; do
        wall=$(tr ' ' '\n' <<<"${walls[$name]}" | grep . | median)
        cpu=$(tr ' ' '\n' <<<"${cpus[$name]}" | grep . | median)
        mem=$(tr ' ' '\n' <<<"${mems[$name]}" | grep . | median)
        lo=$(tr ' ' '\n' <<<"${mems[$name]}" | grep . | sort -n | head -1)
        hi=$(tr ' ' '\n' <<<"${mems[$name]}" | grep . | sort -n | tail -1)
        awk -v n="$name" -v w="$wall" -v c="$cpu" -v m="$mem" -v lo="$lo" -v hi="$hi" 'BEGIN {
            printf "%-34s %8.2f %8.2f %6.1f (%.1f-%.1f)\n", n, w / 1000, c, m / 1024, lo / 1024, hi / 1024 }'
    done
}
tree_sum() { (cd "$1" && find . -type f \( -name '*.jpg' -o -name '*.png' -o -name '*.zip' \) -print0 | sort -z |
              xargs -0 sha256sum | sha256sum | cut -c1-16); }

echo "processors: $(nproc); corvale-cli default jobs follow them; runs: $runs; load average before: $(load)"

if [[ " $parts " == *" batch "* ]]; then
    /usr/bin/python3 "$root/samples/make-samples.py" "$work" 300 >/dev/null
    convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$work/colour.tif"
    convert "$work/grey.png" -compress zip "$work/grey.tif"
    convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax1.tif"
    tiffcp -c g3:1d -r 64 "$work/fax1.tif" "$work/fax.tif"
    kinds=(colour grey fax)
    pages() {
        rm -rf "$work/pages" && mkdir "$work/pages"
        for ((i = 0; i < 120; i++)); do cp "$work/${kinds[i % 3]}.tif" "$work/pages/p$(printf %03d "$i").tif"; done
        sync
    }
    modes=("default" "jobs 1" "jobs 2")
    [[ -n "$base" ]] && modes+=("base jobs 1" "base jobs 2")
    declare -A sums=()
    for ((r = 0; r < runs; r++)); do
        for mode in "${modes[@]}"; do
            pages
            case $mode in
                default) timed "$mode" env -C "$work" "$cli" pages ;;
                "jobs "*) timed "$mode" env -C "$work" "$cli" --jobs "${mode#jobs }" pages ;;
                "base jobs "*) timed "$mode" env -C "$work" "$base/cli/corvale-cli" --jobs "${mode#base jobs }" pages ;;
            esac
            sums[$mode]=$(tree_sum "$work/pages")
        done
    done
    echo
    echo "## 120 pages (load average after: $(load))"
    report "${modes[@]}"
    for mode in "${modes[@]}"; do
        [[ "${sums[$mode]}" == "${sums["jobs 1"]}" ]] && same=same || same=DIFFERENT
        echo "outputs of $mode: ${sums[$mode]} ($same as jobs 1)"
    done
fi

# The large page: made once (2-3 minutes), or taken from CORVALE_HUGE_DIR
# (a folder make_huge_page.py wrote).
huge_page() {
    if [[ -n "${CORVALE_HUGE_DIR:-}" && -f "$CORVALE_HUGE_DIR/huge-grey.tif" ]]; then
        mkdir -p "$work/huge" && cp "$CORVALE_HUGE_DIR/huge-grey.tif" "$work/huge/"
    elif [[ ! -f "$work/huge/huge-grey.tif" ]]; then
        /usr/bin/python3 "$root/bench/make_huge_page.py" "$work/huge" >/dev/null
    fi
}

if [[ " $parts " == *" huge "* ]]; then
    huge_page
    echo
    echo "## one 20000 x 28000 grey page (deflate TIFF, $(stat -c %s "$work/huge/huge-grey.tif") bytes)"
    hmodes=("jobs 1" "jobs 2" "default")
    for ((r = 0; r < runs; r++)); do
        for mode in "${hmodes[@]}"; do
            rm -f "$work/huge/"*.png
            if [[ $mode == default ]]; then timed "huge $mode" "$cli" "$work/huge/huge-grey.tif"
            else timed "huge $mode" "$cli" --jobs "${mode#jobs }" "$work/huge/huge-grey.tif"; fi
        done
    done
    report "huge jobs 1" "huge jobs 2" "huge default"
    rm -f "$work/huge/"*.png
    perf stat -r "$runs" -e task-clock,context-switches,page-faults "$cli" "$work/huge/huge-grey.tif" 2>&1 >/dev/null |
        grep -E 'task-clock|page-faults|elapsed|CPUs' || true
    # The A4 grey page of the batch, alone.
    if [[ -f "$work/grey.tif" ]]; then
        echo "### one A4 grey page at 300 dpi"
        mkdir -p "$work/one" && cp "$work/grey.tif" "$work/one/"
        for mode in "--jobs 1" ""; do
            echo "corvale-cli ${mode:-(no options)}:"
            perf stat -r "$runs" -e task-clock "$cli" $mode "$work/one/grey.tif" 2>&1 >/dev/null |
                grep -E 'task-clock|elapsed' || true
        done
    fi
fi

# The look-ahead's cap: two large pages kept at their size (no resize), with
# the default job count. Each weighs three times its 560 MB raster, so the
# second waits for the first: the peak is one page's, not two.
if [[ " $parts " == *" cap "* ]]; then
    huge_page
    mkdir -p "$work/cap" && cp "$work/huge/huge-grey.tif" "$work/cap/a.tif" && cp "$work/huge/huge-grey.tif" "$work/cap/b.tif"
    echo
    echo "## two 20000 x 28000 grey pages kept at their size (MFixed=MNoResize)"
    timed "cap one page, jobs 1" "$cli" --jobs 1 --set MFixed=MNoResize "$work/cap/a.tif"
    rm -f "$work/cap/"*.png
    timed "cap two pages, default jobs" "$cli" --set MFixed=MNoResize "$work/cap"
    report "cap one page, jobs 1" "cap two pages, default jobs"
fi

if [[ " $parts " == *" archive "* ]]; then
    [[ -f "$work/colour.tif" ]] || { /usr/bin/python3 "$root/samples/make-samples.py" "$work" 300 >/dev/null
        convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$work/colour.tif"
        convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax1.tif"
        tiffcp -c g3:1d -r 64 "$work/fax1.tif" "$work/fax.tif"; }
    folder() {
        rm -rf "$work/arch" && mkdir -p "$work/arch/F"
        for ((i = 0; i < 300; i++)); do
            cp "$work/$([[ $((i % 2)) == 0 ]] && echo colour || echo fax).tif" "$work/arch/F/p$(printf %03d "$i").tif"
        done
        sync
    }
    amodes=("archive" "folder + zip")
    [[ -n "$base" ]] && amodes+=("base archive" "base folder + zip")
    for ((r = 0; r < runs; r++)); do
        for mode in "${amodes[@]}"; do
            folder
            exe=$cli && [[ $mode == base* ]] && exe=$base/cli/corvale-cli
            case $mode in
                *archive) timed "$mode" "$exe" --set Archiving=Zip1 "$work/arch/F"
                          unzip -tqq "$work/arch/F.converted.zip" >/dev/null ;;
                *zip) timed "$mode" bash -c '"$1" "$2/F" && cd "$2" && zip -q -r -X out.zip F -i "*.jpg" "*.png"' - "$exe" "$work/arch" ;;
            esac
        done
    done
    echo
    echo "## 300 pages (150 colour, 150 fax) of F into F.converted.zip (load average after: $(load))"
    report "${amodes[@]}"
    for p in "" "base "; do
        [[ -n "${walls["${p}archive"]:-}" ]] || continue
        a=$(tr ' ' '\n' <<<"${walls["${p}archive"]}" | grep . | median)
        f=$(tr ' ' '\n' <<<"${walls["${p}folder + zip"]}" | grep . | median)
        awk -v a="$a" -v f="$f" -v p="$p" 'BEGIN { printf "%sarchive / (folder + zip -r), wall: %.2f\n", p, a / f }'
    done
fi
