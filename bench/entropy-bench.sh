#!/usr/bin/env bash
# entropy-bench.sh [BUILD_DIR]
# The entropy decoder's speed against libjpeg's coefficient reading
# (jpeg_read_coefficients) on the same photos, in one run: 12-megapixel
# photos (a plasma fractal made by ImageMagick, coded by cjpeg) baseline
# 4:2:0, baseline with restart markers, 4:4:4 optimised, progressive.
# Prints each photo's best-of-7 times and the ratio (ours / libjpeg).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench=$build/bench/vallora-entropy-bench
[ -x "$bench" ] || { echo "build first: $bench" >&2; exit 2; }
work=$(mktemp -d /var/tmp/vallora-entropy.XXXXXX)
trap 'rm -rf "$work"' EXIT

convert -seed 7 -size 4000x3000 plasma:fractal -blur 0x0.6 "$work/p.ppm"
cjpeg -quality 92 "$work/p.ppm" >"$work/baseline.jpg"
cjpeg -quality 92 -restart 1 "$work/p.ppm" >"$work/restarts.jpg"
cjpeg -quality 92 -sample 1x1 -optimize "$work/p.ppm" >"$work/full-chroma.jpg"
cjpeg -quality 92 -progressive "$work/p.ppm" >"$work/progressive.jpg"
cd "$work"
"$bench" baseline.jpg restarts.jpg full-chroma.jpg progressive.jpg
