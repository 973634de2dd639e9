#!/usr/bin/env python3
"""score-dfrws-output.py MANIFEST OUT_DIR [PARTIAL_DIR_NAME]

What a carver wrote into OUT_DIR from an image made by make-dfrws-image.py,
against the image's manifest, on one line of NAME=VALUE fields:

  one-piece=R/N    photos in one piece written byte for byte
  fragmented=R/N   photos in several pieces, all present, written byte for byte
  missing=P/N      photos with a piece left out whose start was written into
                   the partial folder (PARTIAL_DIR_NAME, default "partial")
  missing-as-whole=W  of those, written outside the partial folder (as if whole)
  junk=J           other files written outside the partial folder (cut or
                   overlong photos, thumbnails, noise)
  partial=F        files in the partial folder
  recovered=NAMES  the photos written byte for byte, by name

report.xml and a carver's own logs (photorec.log, audit.txt) are not files
it recovered and are passed over.
"""

import hashlib
import os
import sys

LOGS = {"report.xml", "photorec.log", "audit.txt"}
PREFIX = 4096  # bytes of a photo's start that identify a file begun with it


def load(manifest):
    photos = []
    for line in open(manifest):
        fields = line.split()
        if not fields or fields[0] != "photo":
            continue
        name, scenario, size, sha, state, runs = fields[1:7]
        photo_dir = os.path.splitext(manifest)[0] + ".photos"
        with open(os.path.join(photo_dir, name), "rb") as f:
            start = f.read(PREFIX)
        photos.append(dict(name=name, sha=sha, state=state, pieces=len(runs.split(",")),
                           start=start))
    return photos


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        sys.exit(2)
    manifest, out = sys.argv[1], sys.argv[2]
    partial_name = sys.argv[3] if len(sys.argv) == 4 else "partial"
    photos = load(manifest)
    by_sha = {p["sha"]: p for p in photos if p["state"] == "whole"}
    missing = [p for p in photos if p["state"] == "missing"]
    exact, marked, as_whole = set(), set(), set()
    junk = partial = 0
    for folder, _, files in os.walk(out):
        in_partial = os.path.basename(folder) == partial_name
        for f in files:
            if f in LOGS:
                continue
            with open(os.path.join(folder, f), "rb") as handle:
                data = handle.read()
            digest = hashlib.sha256(data).hexdigest()
            begun = [p for p in missing if data[:len(p["start"])] == p["start"]]
            if in_partial:
                partial += 1
                marked.update(p["name"] for p in begun)
            elif digest in by_sha:
                exact.add(digest)
            else:
                junk += 1
                as_whole.update(p["name"] for p in begun)
    one = [p for p in by_sha.values() if p["pieces"] == 1]
    several = [p for p in by_sha.values() if p["pieces"] > 1]
    names = sorted((by_sha[d]["name"] for d in exact), key=lambda n: (len(n), n))
    print(f"one-piece={sum(p['sha'] in exact for p in one)}/{len(one)} "
          f"fragmented={sum(p['sha'] in exact for p in several)}/{len(several)} "
          f"missing={len(marked)}/{len(missing)} missing-as-whole={len(as_whole)} "
          f"junk={junk} partial={partial} recovered={','.join(names) or '-'}")


if __name__ == "__main__":
    main()
