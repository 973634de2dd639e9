#!/usr/bin/env bash
# tools/winapp-screenshots.sh LINUX_BUILD WINDOWS_BUILD OUT_DIR
# Screenshots of vallora.exe's main dialog and scan dialog, in Chinese and in
# English, taken under Xvfb with Wine (in a Wine desktop window, so the
# dialogs have their frames): OUT_DIR/windows-{main,scan}-{zh,en}.png. The
# scan is a sweep of a small card image (tools/make-sample-image.sh). Needs
# wine, xvfb-run and ImageMagick's import.
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
mkdir -p "$3"
out=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$root/tools/make-sample-image.sh" "$linux_build" "$work/card.img" >/dev/null
export WINEPREFIX=$windows_build/wine-prefix-desktop WINEDEBUG=-all

windows_path() { echo "Z:${1//\//\\}"; }

cat >"$work/take.sh" <<'SCRIPT'
set -euo pipefail
program=$1 language=$2 work=$3 out=$4 image=$5 folder=$6 signals=$7
wine explorer /desktop=vallora,980x620 "$program" "$language" "$signals" "$image" "$folder" &
wine_pid=$!
for name in main scan; do
    for _ in $(seq 1 1500); do
        [ -f "$work/signals/$name.ready" ] && break
        sleep 0.1
    done
    # The screen, cut to the dialog (the Wine desktop around it trimmed away).
    import -window root "$work/screen.png"
    convert "$work/screen.png" -trim +repage "$out/windows-$name-$language.png"
    touch "$work/signals/$name.taken"
done
wait "$wine_pid" || true
SCRIPT

# Wine picks its dialog fonts by the locale: the Chinese shots need a CJK one.
for language in zh en; do
    locale=en_US.UTF-8
    [ "$language" = zh ] && locale=zh_CN.UTF-8
    rm -rf "$work/signals" "$work/out-$language"
    mkdir -p "$work/signals" "$work/out-$language"
    LANG=$locale xvfb-run -a -s "-screen 0 980x620x24" bash "$work/take.sh" \
        "$windows_build/tests/vallora-win-screenshots.exe" "$language" "$work" "$out" \
        "$(windows_path "$work/card.img")" "$(windows_path "$work/out-$language")" \
        "$(windows_path "$work/signals")"
done
ls "$out"/windows-*.png
