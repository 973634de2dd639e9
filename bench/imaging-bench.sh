#!/usr/bin/env bash
# imaging-bench.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
# The copy of a good image file into an image (vallora-recover --image-only)
# against dd copying the same file to the same folder in 1 MiB blocks with
# its data flushed at the end (conv=fsync: the copy flushes its image before
# each save of its map, so both end with the data on the disk). The source
# (a noise image, 2 GiB by default) is read once first, so that both read it
# from the page cache and the writing is what is compared; the runs take
# turns, each into a fresh file, and the medians give the copy's share of
# dd's throughput.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-2048}
rounds=${3:-3}
recover=$build/cli/vallora-recover
[ -x "$recover" ] || { echo "build first: $recover" >&2; exit 2; }

work=$(mktemp -d /var/tmp/vallora-imagebench.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c $((size_mib << 20)) /dev/urandom >"$work/source.img"
cat "$work/source.img" >/dev/null

seconds() { # seconds COMMAND...: the wall time of one run
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

dd_times=()
copy_times=()
for ((i = 1; i <= rounds; i++)); do
    rm -f "$work/dd.img" "$work/copy.img" "$work/copy.img.map"
    sync
    dd_times+=("$(seconds dd if="$work/source.img" of="$work/dd.img" bs=1M conv=fsync)")
    rm -f "$work/dd.img"
    sync
    copy_times+=("$(seconds "$recover" -q --image-only "$work/copy.img" "$work/source.img")")
    cmp -s "$work/source.img" "$work/copy.img" || { echo "the copy differs from its source" >&2; exit 1; }
    echo "round $i: dd ${dd_times[-1]} s, vallora-recover --image-only ${copy_times[-1]} s"
done
dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
copy_median=$(printf '%s\n' "${copy_times[@]}" | median)
ratio=$(echo "scale=3; $dd_median / $copy_median" | bc)
echo "median of $rounds, $size_mib MiB: dd $dd_median s, vallora-recover --image-only $copy_median s"
echo "the copy's throughput is ${ratio}x dd's"
