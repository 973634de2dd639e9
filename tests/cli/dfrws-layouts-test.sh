#!/usr/bin/env bash
# dfrws-layouts-test.sh VALLORA_RECOVER TOOLS_DIR WORK_DIR
# The thorough mode on small images built to the DFRWS 2006 and 2007 carving
# challenges' JPEG layouts (tools/make-dfrws-image.py, photos of our own):
# every file it writes outside partial/ is one of the photos byte for byte
# (no junk), and every photo in one piece comes back. How many of the
# fragmented photos come back, and which photos with a piece missing are
# written into partial/, is printed, not checked. The images are kept in
# WORK_DIR, their photos made again only when the generator's choices change.
set -euo pipefail
recover=$1 tools=$2 work=$3
for tool in convert cjpeg exiftool python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (tools/install-deps.sh); skipped"; exit 77; }
done
mkdir -p "$work"
status=0
for year in 2006 2007; do
    python3 "$tools/make-dfrws-image.py" "$year" small "$work" >/dev/null
    out=$work/out$year
    rm -rf "$out"
    mkdir "$out"
    "$recover" -q --thorough --keep-partial "$work/dfrws$year-small.img" "$out" >/dev/null
    score=$(python3 "$tools/score-dfrws-output.py" "$work/dfrws$year-small.manifest" "$out")
    echo "dfrws$year-small: $score"
    junk=$(sed -n 's/.* junk=\([0-9]*\) .*/\1/p' <<<"$score")
    one=$(sed -n 's/^one-piece=\([0-9]*\/[0-9]*\) .*/\1/p' <<<"$score")
    if [ "$junk" != 0 ]; then
        echo "dfrws$year-small: $junk files written that are none of the photos" >&2
        status=1
    fi
    if [ "${one%/*}" != "${one#*/}" ]; then
        echo "dfrws$year-small: photos in one piece recovered: $one" >&2
        status=1
    fi
done
exit $status
