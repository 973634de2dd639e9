#!/usr/bin/env bash
# thorough-threads-bench.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
# The thorough raw sweep of the photo-dense image (make-dense-image.sh;
# 2 GiB by default), page-cached, where decoding dominates, in four ways
# taken in turn each round:
#   pixels, 1 thread:  --threads 1 with every check decoding the pixels
#                      (VALLORA_DECODE_PIXELS=1), the way every candidate
#                      was checked before the entropy-only check
#   entropy, 1 thread: --threads 1
#   pixels, all:       every check decoding the pixels, default threads
#   entropy, all:      the default
# Prints each run's time, MB/s, CPU time and peak RSS (/usr/bin/time -v),
# checks that all four wrote the same files, and then the ratios of the
# best times: all threads against one, entropy-only against pixels on one
# thread. The load average before and after is printed: on a machine doing
# other work the ratios say less.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-2048}
rounds=${3:-2}
recover=$build/cli/vallora-recover
maker=$build/tools/vallora-make-jpeg
[ -x "$recover" ] && [ -x "$maker" ] || { echo "build first: $recover, $maker" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }

work=${WORK_DIR:-/var/tmp/vallora-bench}
mkdir -p "$work"
image=$work/dense-${size_mib}.img
"$root/bench/make-dense-image.sh" "$maker" "$image" "$size_mib"
cat "$image" >/dev/null

echo "processors: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
names=("pixels, 1 thread" "entropy, 1 thread" "pixels, all" "entropy, all")
declare -a best
declare -a listing
run() { # run INDEX
    local k=$1 threads=() pixels=0
    case $k in
    0) threads=(--threads 1) pixels=1 ;;
    1) threads=(--threads 1) ;;
    2) pixels=1 ;;
    esac
    local out=$work/threads-out-$k
    rm -rf "$out"
    mkdir "$out"
    local start end
    start=$(date +%s.%N)
    VALLORA_DECODE_PIXELS=$pixels /usr/bin/time -v -o "$work/time-$k" \
        "$recover" -q --fs raw --thorough "${threads[@]}" "$image" "$out" >/dev/null \
        2>"$work/err-$k" || { cat "$work/err-$k" >&2; exit 1; }
    end=$(date +%s.%N)
    local secs cpu rss
    secs=$(echo "$end - $start" | bc -l)
    cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time-$k")
    rss=$(awk -F': ' '/Maximum resident/ { print $2 }' "$work/time-$k")
    printf '  %-18s %7.2f s  %6.1f MB/s  CPU %7.2f s  peak RSS %d KiB  %d files\n' \
        "${names[$k]}:" "$secs" "$(echo "$size_mib * 1.048576 / $secs" | bc -l)" "$cpu" "$rss" \
        "$(find "$out" -type f -name '*.jpg' | wc -l)"
    if [ -z "${best[$k]:-}" ] || [ "$(echo "$secs < ${best[$k]}" | bc -l)" = 1 ]; then
        best[$k]=$secs
    fi
    # The files written, by name and content (report.xml holds times).
    listing[$k]=$(cd "$out" && find . -type f -name '*.jpg' -print0 | sort -z |
        xargs -0 sha256sum | sha256sum | cut -d' ' -f1)
}
for ((round = 1; round <= rounds; round++)); do
    echo "round $round:"
    for k in 0 1 2 3; do
        run "$k"
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for k in 1 2 3; do
    if [ "${listing[$k]}" != "${listing[0]}" ]; then
        echo "FAIL: ${names[$k]} wrote other files than ${names[0]}" >&2
        exit 1
    fi
done
echo "all four wrote the same files"
ratio() { echo "${best[$1]} / ${best[$2]}" | bc -l; }
printf 'throughput, all threads / one thread (entropy-only): %.2f\n' "$(ratio 1 3)"
printf 'throughput, all threads / one thread (pixels):       %.2f\n' "$(ratio 0 2)"
printf 'throughput, entropy-only / pixels, one thread:       %.2f\n' "$(ratio 0 1)"
printf 'throughput, entropy-only all / pixels one thread:    %.2f\n' "$(ratio 0 3)"
