#!/usr/bin/env bash
# make-icon.sh PNG ICO
# Wraps one PNG image (32 x 32) into a Windows icon file: the icon header,
# one directory entry and the PNG as the image (Windows Vista and later).
set -euo pipefail
png=$1
ico=$2
size=$(stat -c %s "$png")
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
{
    le16 0 && le16 1 && le16 1             # reserved, type icon, one image
    printf '\x20\x20\x00\x00'              # 32 x 32, no palette, reserved
    le16 1 && le16 32                      # planes, bits per pixel
    le32 "$size" && le32 22                # image bytes, offset after this header
    cat "$png"
} >"$ico"
