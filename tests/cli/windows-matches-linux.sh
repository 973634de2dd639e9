#!/usr/bin/env bash
# windows-matches-linux.sh LINUX_BUILD WINDOWS_PROGRAM WORK_DIR
# Sweeps the same images with the Linux vallora-recover and the Windows
# vallora-recover.exe (under Wine): the FAT32 sample card by its free
# clusters and whole (--fs raw), an image of noise with photos, a card whose
# deleted photos carry Exif dates and an ext4 volume, in the default and the
# thorough mode (with --keep-partial). The recovered files must be the same, byte
# for byte, with the same modification times, and so must report.xml from
# its source on (the image's path aside: the creator tells two different
# programs), the geometry and the summary each prints (the run time aside).
# The Windows side writes into a folder with a Chinese name. Needs mkfs.vfat,
# mtools, exiftool, mke2fs and debugfs.
set -euo pipefail
linux_build=$1
windows_program=$2
work=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
wine=${VALLORA_WINE:-wine}

rm -rf "$work"
mkdir -p "$work"
"$root/tools/make-sample-image.sh" "$linux_build" "$work/card.img" >/dev/null
"$root/bench/make-noise-image.sh" "$linux_build/tools/vallora-make-jpeg" \
    "$work/noise.img" 8 >/dev/null

# A card whose deleted photos are dated: DateTimeOriginal with its offset
# from UTC (the date does not depend on either system's time zone), and one
# photo without a date.
make_dated_card() {
    local image=$1 photos=$work/dated-photos
    mkdir -p "$photos"
    rm -f "$image"
    mkfs.vfat -F 32 -S 512 -s 1 -C "$image" 40960 >/dev/null
    local dates=("2019:06:15 14:30:00" "2008:02:29 23:59:59" "")
    local offsets=("+02:00" "-05:00" "")
    local i name
    for i in 0 1 2; do
        name=$photos/DSC_000$i.JPG
        "$linux_build/tools/vallora-make-jpeg" exif $((360 + i * 40)) 280 "$i" "$name"
        if [ -n "${dates[$i]}" ]; then
            exiftool -q -overwrite_original "-ExifIFD:DateTimeOriginal=${dates[$i]}" \
                "-ExifIFD:OffsetTimeOriginal=${offsets[$i]}" "$name"
        fi
        MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$name" "::/DSC_000$i.JPG"
    done
    for i in 0 1 2; do
        MTOOLS_SKIP_CHECK=1 mdel -i "$image" "::/DSC_000$i.JPG"
    done
}
make_dated_card "$work/dated.img"

# An ext4 volume (made by mke2fs from a folder, nothing mounted) with two of
# its four photos deleted with debugfs.
make_ext_volume() {
    local image=$1 photos=$work/ext-photos
    mkdir -p "$photos"
    rm -f "$image"
    local i
    for i in 1 2 3 4; do
        "$linux_build/tools/vallora-make-jpeg" jfif $((300 + i * 60)) $((220 + i * 40)) \
            $((20 + i)) "$photos/P$i.JPG"
    done
    mke2fs -q -t ext4 -b 1024 -d "$photos" "$image" 16M >/dev/null
    for i in 1 3; do
        debugfs -w -R "rm /P$i.JPG" "$image" >/dev/null 2>&1
    done
}
make_ext_volume "$work/ext4.img"

# A path as Wine's programs see it (drive Z: is the Unix root).
windows_path() {
    local path=$1
    echo "Z:${path//\//\\}"
}

# Each recovered file (partial/ included) with its modification time when
# it was given the photo's date, "now" when it kept the time of recovery.
started=$(date +%s)
file_dates() {
    (cd "$1" && find . -name '*.jpg' -printf '%P %T@\n' | sort) |
        awk -v started="$started" '{ print $1, ($2 < started ? $2 : "now") }'
}

# The report from its source on, without the image's path.
report_body() {
    sed -n '/<source>/,$p' "$1/report.xml" | sed -E 's|<image_filename>.*</image_filename>|<image_filename/>|'
}

# What the two runs must share: the geometry lines and the summary, without
# the run time.
comparable() {
    grep -E '^(File system|Access|Sector size|Cluster size|Clusters|Volume|Warning|扫描|Recovered)' "$1" |
        sed -E 's/用时[0-9]+秒/用时N秒/; s/ into .*$//' | tr -d '\r'
}

failed=0
run_case() {
    local name=$1
    shift
    local image=$1
    shift
    local linux_out=$work/linux-$name
    local windows_out=$work/windows/恢复-$name
    mkdir -p "$linux_out" "$windows_out"
    local linux_status=0 windows_status=0
    "$linux_build/cli/vallora-recover" -q "$@" "$image" "$linux_out" \
        >"$work/$name.linux.log" 2>&1 || linux_status=$?
    "$wine" "$windows_program" -q "$@" "$(windows_path "$image")" \
        "$(windows_path "$windows_out")" >"$work/$name.windows.log" 2>&1 || windows_status=$?
    local count
    count=$(find "$linux_out" -name '*.jpg' | wc -l)
    if [ "$linux_status" != "$windows_status" ]; then
        echo "FAIL $name: exit status $linux_status on Linux, $windows_status under Wine"
        failed=1
    elif ! diff -r -x report.xml "$linux_out" "$windows_out" >/dev/null; then
        echo "FAIL $name: the recovered files differ"
        diff -r -x report.xml "$linux_out" "$windows_out" | head -5
        failed=1
    elif ! diff <(file_dates "$linux_out") <(file_dates "$windows_out"); then
        echo "FAIL $name: the files' dates differ"
        failed=1
    elif ! diff <(report_body "$linux_out") <(report_body "$windows_out"); then
        echo "FAIL $name: report.xml differs"
        failed=1
    elif ! diff <(comparable "$work/$name.linux.log") <(comparable "$work/$name.windows.log"); then
        echo "FAIL $name: the geometry or summary differs"
        failed=1
    elif [ "$count" -eq 0 ]; then
        echo "FAIL $name: nothing was recovered"
        failed=1
    else
        echo "ok   $name: $count photos, the same bytes, dates and report; exit status $linux_status"
    fi
}

run_case fat32 "$work/card.img"
run_case fat32-raw "$work/card.img" --fs raw
run_case noise "$work/noise.img"
run_case dated "$work/dated.img"
run_case ext4 "$work/ext4.img"
run_case fat32-thorough "$work/card.img" --thorough --keep-partial
run_case noise-thorough "$work/noise.img" --thorough --keep-partial
run_case dated-thorough "$work/dated.img" --thorough
run_case ext4-thorough "$work/ext4.img" --thorough
if [ "$failed" != 0 ]; then
    echo "--- logs in $work"
    exit 1
fi
