#!/usr/bin/env bash
# dfrws-bench.sh [BUILD_DIR] [WORK_DIR] [SIZE]
# Every carver on images built to the DFRWS 2006 and 2007 carving challenges'
# JPEG layouts with photos of our own (tools/make-dfrws-image.py; SIZE full,
# the default: about 50 and 340 MB, or small: a few MB each). Compared:
# vallora-recover --thorough --keep-partial, PhotoRec (its default and its
# brute-force option), foremost and recoverjpeg (tools/install-deps.sh
# --peers), one after the other in the same run. Per image and tool it prints
# the photos written byte for byte (those in one piece, and those in several
# pieces with all present), the photos with a piece missing whose start went
# into partial/ (only Vallora keeps such a folder; "as whole" counts those
# another carver wrote as if complete), the other files written (junk, not
# counting partial/), and the wall and CPU (user + system) time, each also as
# a ratio to PhotoRec's brute force on the same image.
# WORK_DIR keeps the images (made once) and the outputs; TOOLS and IMAGES
# choose some of the tools (vallora photorec photorec-bf foremost recoverjpeg)
# and images (2006 2007); a tool still running after LIMIT seconds (3600) is
# stopped, and what it wrote by then is counted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=${2:-/var/tmp/vallora-dfrws}
size=${3:-full}
recover=$build/cli/vallora-recover
[ -x "$recover" ] || { echo "build first: $recover" >&2; exit 2; }
for tool in convert cjpeg exiftool python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool (tools/install-deps.sh)" >&2; exit 2; }
done
mkdir -p "$work"

# run_tool TOOL IMAGE OUT: the tool's recovery of IMAGE into OUT (made empty).
run_tool() {
    local tool=$1 img=$2 out=$3
    rm -rf "$out"
    mkdir -p "$out"
    case $tool in
    vallora) "$recover" -q --thorough --keep-partial "$img" "$out" >/dev/null 2>&1 || true ;;
    photorec)
        (cd "$out" && photorec /log /d "$out/recup" /cmd "$img" \
            partition_none,fileopt,everything,disable,jpg,enable,freespace,search >/dev/null 2>&1) || true ;;
    photorec-bf)
        (cd "$out" && photorec /log /d "$out/recup" /cmd "$img" \
            partition_none,options,paranoid_bf,fileopt,everything,disable,jpg,enable,freespace,search \
            >/dev/null 2>&1) || true ;;
    foremost) foremost -t jpg -i "$img" -o "$out/f" >/dev/null 2>&1 || true ;;
    recoverjpeg) (cd "$out" && recoverjpeg -q "$img" >/dev/null 2>&1) || true ;;
    esac
}

export -f run_tool
export recover
limit=${LIMIT:-3600} # seconds a tool may take on one image; then it is stopped
read -r -a tools <<<"${TOOLS:-photorec-bf vallora photorec foremost recoverjpeg}"
results=$work/results-$size.txt
: >"$results"
for year in ${IMAGES:-2006 2007}; do
    echo "Making the $year image ($size) in $work ..." >&2
    python3 "$root/tools/make-dfrws-image.py" "$year" "$size" "$work" >&2
    img=$work/dfrws$year-$size.img
    for tool in "${tools[@]}"; do
        if [ "$tool" != vallora ] && ! command -v "${tool%-bf}" >/dev/null; then
            echo "$year $tool not-installed" >>"$results"
            continue
        fi
        out=$work/out-$size/$year/$tool
        echo "  $tool ..." >&2
        status=0
        /usr/bin/time -f "%e %U %S" -o "$work/time" timeout -k 10 "$limit" \
            bash -c 'run_tool "$@"' _ "$tool" "$img" "$out" || status=$?
        read -r wall user sys < <(tail -1 "$work/time")
        score=$(python3 "$root/tools/score-dfrws-output.py" "$work/dfrws$year-$size.manifest" "$out")
        [ "$status" = 124 ] && score="$score stopped-after=${limit}s"
        echo "$year $tool $wall $(echo "$user + $sys" | bc) $score" >>"$results"
    done
done

python3 - "$results" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1])]
base = {r[0]: (float(r[2]), float(r[3])) for r in rows if r[1] == "photorec-bf" and len(r) > 3}
print(f"{'image':5} {'tool':12} {'one piece':>9} {'fragmented':>10} {'missing':>8} {'as whole':>8} "
      f"{'junk':>5} {'wall s':>7} {'cpu s':>7} {'wall/bf':>7} {'cpu/bf':>7}")
for r in rows:
    if r[2] == "not-installed":
        print(f"{r[0]:5} {r[1]:12} not installed")
        continue
    wall, cpu = float(r[2]), float(r[3])
    f = dict(x.split("=", 1) for x in r[4:])
    ratio = lambda a, b: f"{a / b:7.2f}" if b > 0 else "      -"
    bw, bc = base.get(r[0], (0, 0))
    print(f"{r[0]:5} {r[1]:12} {f['one-piece']:>9} {f['fragmented']:>10} {f['missing']:>8} "
          f"{f['missing-as-whole']:>8} {f['junk']:>5} {wall:7.2f} {cpu:7.2f} {ratio(wall, bw)} "
          f"{ratio(cpu, bc)}{'  stopped after ' + f['stopped-after'] if 'stopped-after' in f else ''}")
for r in rows:
    if r[2] != "not-installed":
        print(f"{r[0]} {r[1]}: {dict(x.split('=', 1) for x in r[4:])['recovered']}")
PY
