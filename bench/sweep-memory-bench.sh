#!/usr/bin/env bash
# sweep-memory-bench.sh [BUILD_DIR] [SIZE_MIB]
# Peak resident memory of the default raw sweep at each sector size: builds
# an image of noise with 40 JPEG photos at 64 KiB-aligned offsets (each
# followed by zeros to the next 64 KiB), sweeps it with --sector-size 512,
# 4096 and 65536, and prints each sweep's peak RSS, time and photos, and
# whether the photos' bytes are the same at every sector size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-512}
recover=$build/cli/vallora-recover
maker=$build/tools/vallora-make-jpeg
[ -x "$recover" ] && [ -x "$maker" ] || { echo "build first: $recover, $maker" >&2; exit 2; }
if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d /var/tmp/vallora-bench.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
image=$work/noise64k-${size_mib}.img
if [ ! -f "$image" ]; then
    echo "Building a ${size_mib} MiB image of noise with photos at 64 KiB steps: $image ..."
    head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$image.part"
    slots=$((size_mib * 16)) # 64 KiB slots
    for ((i = 0; i < 40; i++)); do
        slot=$(((i * 97 + 13) * (slots / 4000) + 1))
        "$maker" jfif $((400 + i * 8)) 300 "$i" "$work/photo.jpg"
        len=$(stat -c %s "$work/photo.jpg")
        pad=$(((65536 - len % 65536) % 65536))
        head -c "$pad" /dev/zero >>"$work/photo.jpg"
        dd if="$work/photo.jpg" of="$image.part" bs=65536 seek="$slot" conv=notrunc status=none
    done
    rm -f "$work/photo.jpg"
    mv "$image.part" "$image"
fi
cat "$image" >/dev/null # warm the page cache

reference=
for sector in 512 4096 65536; do
    rm -rf "$work/out"
    mkdir "$work/out"
    /usr/bin/time -f '%M %e %U %S' -o "$work/time" "$recover" -q --fs raw --no-report --sector-size "$sector" \
        "$image" "$work/out" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r rss secs user sys <<<"$(tail -n 1 "$work/time")"
    files=$(ls "$work/out" | wc -l)
    # The photos' bytes, whatever their names (they are named by sector).
    sums=$(cd "$work/out" && md5sum -- * 2>/dev/null | cut -d' ' -f1 | sort | md5sum | cut -d' ' -f1)
    [ -n "$reference" ] || reference=$sums
    same=yes
    [ "$sums" = "$reference" ] || same=no
    printf 'sector %5d: peak RSS %6d KiB (%5.1f MiB), %5.2f s (user %.2f s, sys %.2f s), %d photos, same photos as at 512: %s\n' \
        "$sector" "$rss" "$(echo "$rss / 1024" | bc -l)" "$secs" "$user" "$sys" "$files" "$same"
done
