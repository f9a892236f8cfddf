#!/usr/bin/env bash
# Rebuilds the sample pages from make-samples.py with public tools
# (Debian's python3-pil, imagemagick, libtiff-tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make-samples.py" "$work"
convert "$work/colour.png" -compress zip -define tiff:predictor=2 "$here/page1-colour.tif"
convert "$work/grey.png" -compress zip "$here/page2-grey.tif"
convert "$work/fax.png" -monochrome -depth 1 -define quantum:polarity=min-is-white -compress none "$work/fax.tif"
tiffcp -c g3:1d -r 64 "$work/fax.tif" "$here/page3-fax.tif"
convert "$work/png.png" -colors 16 +dither -define png:exclude-chunks=date,time "$here/page4-palette.png"
convert "$work/jpeg.png" -quality 80 "$here/page5-photo.jpg"
