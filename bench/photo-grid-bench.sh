#!/usr/bin/env bash
# photo-grid-bench.sh [BUILD_DIR] [SIZE_MIB] [ROUNDS]
# What showing the photos as they come back costs the sweep: the desktop
# program (vallora-gui-bench, the dialogs driven as a user would, under Xvfb
# when there is no display) sweeps an image that is nearly all photos
# (make-dense-image.sh) with the scan window's photo grid and without it
# (--no-grid), alternately, in one run. Prints each round, the best times,
# the sweep's MiB/s each way and the ratio of the two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
size_mib=${2:-1024}
rounds=${3:-3}
if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
else
    work=$(mktemp -d /var/tmp/vallora-grid-bench.XXXXXX)
    trap 'rm -rf "$work"' EXIT
fi
image=$work/dense-${size_mib}.img
gui=$build/bench/vallora-gui-bench
maker=$build/tools/vallora-make-jpeg
for tool in "$gui" "$maker"; do
    [ -x "$tool" ] || { echo "build first: $tool" >&2; exit 2; }
done

"$root/bench/make-dense-image.sh" "$maker" "$image" "$size_mib"
cat "$image" >/dev/null # warm the page cache

run_gui() {
    if [ -n "${DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
        "$gui" "$@"
    else
        xvfb-run -a -s "-screen 0 1280x800x24" "$gui" "$@"
    fi
}

best_with=
best_without=
for ((r = 1; r <= rounds; r++)); do
    for mode in with without; do
        rm -rf "$work/out"
        mkdir "$work/out"
        args=("$image" "$work/out")
        [ "$mode" = without ] && args=(--no-grid "${args[@]}")
        t=$(run_gui "${args[@]}" 2>"$work/err" | tail -n 1) || { cat "$work/err" >&2; exit 1; }
        n=$(ls "$work/out" | grep -c '\.jpg$' || true)
        printf 'round %d: %-7s grid %.3f s (%d photos)\n' "$r" "$mode" "$t" "$n"
        if [ "$mode" = with ]; then
            if [ -z "$best_with" ] || (($(echo "$t < $best_with" | bc -l))); then best_with=$t; fi
        else
            if [ -z "$best_without" ] || (($(echo "$t < $best_without" | bc -l))); then
                best_without=$t
            fi
        fi
    done
done
printf 'best: with the grid %.3f s (%.0f MiB/s), without %.3f s (%.0f MiB/s)\n' \
    "$best_with" "$(echo "$size_mib / $best_with" | bc -l)" \
    "$best_without" "$(echo "$size_mib / $best_without" | bc -l)"
printf 'throughput with the grid / without: %.3f\n' "$(echo "$best_without / $best_with" | bc -l)"
