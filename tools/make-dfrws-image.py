#!/usr/bin/env python3
"""make-dfrws-image.py YEAR SIZE OUT_DIR

Builds a raw image to the JPEG layout of the public DFRWS carving challenge
of YEAR (2006 or 2007), with photos of our own, into OUT_DIR:

  dfrwsYEAR-SIZE.img        the image (512-byte sectors, no file system)
  dfrwsYEAR-SIZE.manifest   what lies where (see below)
  dfrwsYEAR-SIZE.photos/    the photos placed on it, NAME.jpg

SIZE is "full" (the challenge's size: about 50 MB for 2006, 340 MB for
2007, every scenario of the layout, the files that are not JPEGs stood in
for by filler of their kind) or "small" (only the scenarios with JPEGs,
photos of 1/32 of the size with at least 32 KiB, fillers of a quarter of
their length and gaps of at most 16 sectors: an image of a few MB, for the
tests).

Only the layouts are taken from the challenges: which sectors each
fragment of each file occupies and what lies between. Every photo is made
here (ImageMagick plasma with noise, coded by cjpeg: baseline 4:2:0 and
4:2:2, restart markers, progressive; Exif with a thumbnail by exiftool, as
cameras write). A photo's size differs from the original file's: its
fragments keep their share of it (each at least a sector), and everything
after a fragment moves along with it, so the order, the gaps and the kinds
of filler stay. The same arguments give the same image.

The manifest has one line per photo:
  photo NAME SCENARIO BYTES SHA256 whole|missing PIECES
PIECES lists the photo's pieces in the file's order, each OFFSET+LENGTH
(bytes on the image) or missing+LENGTH (a piece the layout leaves out), and
one line per filler or other file:
  filler KIND OFFSET+LENGTH SCENARIO
A photo's last piece ends where its bytes end; the rest of that sector
keeps the background. Needs ImageMagick, cjpeg and exiftool
(tools/install-deps.sh).
"""

import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile
import io

SECTOR = 512

# The DFRWS 2006 challenge's published image layout (file-image-layout.md
# in github.com/dfrws/dfrws2006-challenge): first and last sector, the
# scenario, and what lies there. ("jpeg", NAME, PIECE) is piece PIECE
# (from 0, in the file's order) of photo NAME; ("file", KIND, NAME) a piece
# of another file, continuing where its previous piece stopped;
# ("filler", KIND) filler of that kind. The image was random data besides.
LAYOUT_2006 = [
    (9, 44, "1a", ("file", "html", "1a.html")),
    (2051, 3050, "2c", ("file", "excel", "2c.xls")),
    (3051, 3071, "2c", ("filler", "random")),
    (3072, 3770, "2c", ("file", "excel", "2c.xls")),
    (3868, 4428, "3a", ("jpeg", "3a.jpg", 0)),
    (4436, 4455, "1d", ("file", "html", "1d1.html")),
    (4456, 4485, "1d", ("file", "html", "1d2.html")),
    (4486, 4501, "1d", ("file", "html", "1d1.html")),
    (4502, 4556, "1d", ("file", "html", "1d2.html")),
    (7964, 8284, "2d", ("file", "word", "2d.doc")),
    (8285, 9473, "2d", ("jpeg", "2d.jpg", 0)),
    (9474, 10031, "2d", ("file", "word", "2d.doc")),
    (11619, 11822, "3d", ("jpeg", "3d.jpg", 0)),
    (11823, 11848, "3d", ("filler", "text")),
    (11849, 12017, "3d", ("jpeg", "3d.jpg", 1)),
    (12222, 26116, "3b", ("jpeg", "3b.jpg", 0)),
    (27496, 27606, "1b", ("file", "html", "1b.html")),
    (27607, 27977, "1b", ("jpeg", "1b.jpg", 0)),
    (27978, 28196, "1b", ("file", "html", "1b.html")),
    (28244, 28245, "1c", ("file", "html", "1c.html")),
    (28246, 28306, "1c", ("filler", "unicode")),
    (28307, 28344, "1c", ("file", "html", "1c.html")),
    (28439, 28726, "4a", ("file", "zip", "4a.zip")),
    (28729, 29528, "4b", ("file", "zip", "4b.zip")),
    (29529, 29895, "4b", ("filler", "html")),
    (29896, 31368, "4b", ("file", "zip", "4b.zip")),
    (31475, 31532, "3h", ("jpeg", "3h1.jpg", 0)),
    (31533, 31752, "3h", ("jpeg", "3h2.jpg", 0)),
    (31753, 31887, "3h", ("jpeg", "3h1.jpg", 1)),
    (31888, 32036, "3h", ("jpeg", "3h2.jpg", 1)),
    (32837, 33397, "2a", ("file", "word", "2a.doc")),
    (34288, 34306, "2e", ("file", "word", "2e.doc")),
    (34307, 34412, "2e", ("filler", "text")),
    (34413, 36236, "2e", ("file", "word", "2e.doc")),
    (36291, 36291, "3c", ("filler", "ffd8")),
    (36292, 36640, "3c", ("jpeg", "3c.jpg", 0)),
    (36998, 37649, "2b", ("file", "word", "2b.doc")),
    (37650, 37726, "2b", ("filler", "random")),
    (37727, 39427, "2b", ("file", "word", "2b.doc")),
    (39428, 39476, "2b", ("filler", "random")),
    (39477, 40380, "2b", ("file", "word", "2b.doc")),
    (40638, 41219, "3f", ("jpeg", "3f.jpg", 0)),
    (41220, 41238, "3f", ("filler", "random")),
    (41239, 41609, "3f", ("jpeg", "3f.jpg", 1)),
    (41611, 43433, "3g", ("jpeg", "3g1.jpg", 0)),
    (43434, 44028, "3g", ("jpeg", "3g2.jpg", 0)),
    (44029, 44200, "3g", ("jpeg", "3g1.jpg", 1)),
    (45015, 45386, "4c", ("file", "zip", "4c.zip")),
    (45387, 45389, "4c", ("filler", "random")),
    (45390, 45545, "4c", ("file", "zip", "4c.zip")),
    (45566, 45963, "3e", ("jpeg", "3e.jpg", 0)),
    (45964, 46103, "3e", ("filler", "word")),
    (46104, 46826, "3e", ("jpeg", "3e.jpg", 1)),
    (46910, 94836, "3i", ("jpeg", "3i.jpg", 0)),
    (94846, 95628, "3j", ("jpeg", "3j.jpg", 0)),
    (95629, 95629, "3j", ("filler", "ffd9")),
    (95630, 96653, "3j", ("jpeg", "3j.jpg", 1)),
]
IMAGE_SECTORS_2006 = 102400  # a 50 MiB image
# The photos' sizes in bytes, from the same document's file table.
SIZES_2006 = {
    "1b.jpg": 189534, "2d.jpg": 608703, "3a.jpg": 287186, "3b.jpg": 7113968,
    "3c.jpg": 178659, "3d.jpg": 190720, "3e.jpg": 573499, "3f.jpg": 487473,
    "3g1.jpg": 1021085, "3g2.jpg": 304413, "3h1.jpg": 98354, "3h2.jpg": 188693,
    "3i.jpg": 24538540, "3j.jpg": 924877,
}
JPEG_SCENARIOS_2006 = {"1b", "2d", "3a", "3b", "3c", "3d", "3e", "3f", "3g", "3h", "3i", "3j"}

# The DFRWS 2007 challenge's published layout (challenge-layout.txt in
# github.com/dfrws/dfrws2007-challenge): file, piece (from 0), the piece's
# sectors in the file, its sectors on the image (None: left out), scenario.
# The distance between pieces was random, and what lies between was random
# data or small pieces of other files.
LAYOUT_2007 = """
2.avi 0 0-11421 20014-31435 24|2.avi 1 11422-16553 31442-36573 24|1.mov 0 0-16661 36851-53512 7
2.jpg 0 0-300 57145-57445 15|2.jpg 1 301-2149 57504-59352 15|5.doc 0 0-56 64535-64591 59
5.doc 2 61-66 64603-64608 59|14.jpg 0 0-484 70034-70518 60|16.mp3 1 594-1187 71439-72032 67
16.mp3 0 0-593 72033-72626 67|6.pdf 1 273-432 74008-74167 52|6.pdf 2 433-942 74232-74741 52
6.pdf 0 0-272 74835-75107 52|7.pdf 0 0-0 78724-78724 78|7.pdf 2 20-23 78749-78752 78
2.doc 0 0-135 83486-83621 1|12.jpg 2 251-292 87538-87579 40|12.jpg 1 243-250 87677-87684 40
12.jpg 0 0-242 87716-87958 40|3.jpg 0 0-1347 89029-90376 16|4.jpg 0 0-674 90377-91051 16
3.jpg 1 1348-3964 91052-93668 16|4.jpg 1 675-785 93669-93779 16|5.jpg 0 0-5883 93780-99663 16
4.jpg 2 786-1571 99664-100449 16|5.jpg 1 5884-7742 100450-102308 16|4.mbox 0 0-21 102681-102702 29
5.mbox 0 0-50 102703-102753 29|4.mbox 1 22-28 102754-102760 29|5.mbox 1 51-54 102784-102787 29
2.mpg 0 0-8981 102857-111838 35|2.mpg 1 8982-14487 111889-117394 35|10.pdf 0 0-472 119796-120268 77
5.mp4 0 0-6149 122598-128747 73|3.mp4 0 0-5726 129709-135435 23|4.mp4 0 0-2137 135485-137622 23
3.mp4 1 5727-8548 137623-140444 23|4.mp4 1 2138-7373 140445-145680 23|25.mp3 0 0-933 148125-149058 72
26.mp3 1 4051-4940 149059-149948 72|25.mp3 1 934-3894 149949-152909 72|17.mp3 0 0-7551 156545-164096 68
18.mp3 0 0-1641 164097-165738 68|17.mp3 1 7552-13485 165739-171672 68|13.mp3 0 0-1523 172059-173582 64
9.mp3 1 1507-2431 173583-174507 48|9.mp3 0 0-1506 174508-176014 48|15.mp3 0 0-6157 176274-182431 66
15.mp3 2 25147-25660 182432-182945 66|4.doc 1 12-47 184160-184195 43|4.doc 0 0-11 185357-185368 43
1.wmv 0 0-6979 185369-192348 37|1.wmv 1 6980-12464 193618-199102 37|1.pdf 0 0-613 201618-202231 11
8.mbox 1 49-77 202449-202477 45|8.mbox 0 0-48 202480-202528 45|14.mbox 0 0-24 207711-207735 47
14.mbox 2 157-230 207762-207835 47|14.mbox 1 25-156 207899-208030 47|3.mpg 0 0-2041 208031-210072 36
4.mpg 0 0-2682 210073-212755 36|3.mpg 1 2042-3047 212756-213761 36|4.mpg 1 2683-9251 213824-220392 36
9.mpg 0 0-5520 220449-225969 83|9.mpg 2 12536-14923 226399-228786 83|14.mp3 0 0-2087 229424-231511 65
14.mp3 1 2088-2307 232294-232513 65|3.doc 1 28-38 236245-236255 44|3.doc 0 0-27 236285-236312 44
3.doc 2 39-104 236313-236378 44|10.mp3 0 0-194 242124-242318 49|10.mp3 2 2833-9769 242319-249255 49
10.mp3 1 195-2832 249256-251893 49|17.jpg 0 0-243 254789-255032 62|17.jpg 1 244-488 255165-255409 62
1.avi 0 0-11340 259227-270567 6|3.mov 0 0-67 272189-272256 26|4.mov 0 0-90 272257-272347 26
3.mov 1 68-625 272348-272905 26|4.mov 1 91-99 272906-272914 26|5.mov 0 0-8824 272915-281739 26
4.mov 2 100-479 281740-282119 26|5.mov 1 8825-9005 282120-282300 26|14.pdf 0 0-3 285719-285722 89
11.mbox 0 0-3 285723-285726 89|14.pdf 1 4-38 285727-285761 89|2.pdf 0 0-2481 287312-289793 33
2.pdf 1 2482-2585 290411-290514 33|2.mbox 0 0-20 290515-290535 28|3.mbox 0 0-25 290536-290561 28
2.mbox 1 21-25 290562-290566 28|9.mbox 2 31-77 291036-291082 46|9.mbox 1 20-30 291083-291093 46
9.mbox 0 0-19 291094-291113 46|1.mpg 0 0-11143 291114-302257 12|3.mp3 0 0-10184 302258-312442 20
4.mp3 0 0-2285 312443-314728 20|3.mp3 1 10185-11316 314729-315860 20|4.mp3 1 2286-3628 315861-317203 20
2.mp3 0 0-4309 326874-331183 19|2.mp3 1 4310-6951 332291-334932 19|10.jpg 1 794-956 334933-335095 38
10.jpg 0 0-793 335096-335889 38|6.jpg 0 0-5310 336372-341682 17|7.jpg 0 0-14 341683-341697 17
8.jpg 0 0-1128 341698-342826 17|6.jpg 1 5311-6035 342827-343551 17|9.jpg 0 0-161 343552-343713 17
7.jpg 1 15-514 343714-344213 17|8.jpg 1 1129-2091 344214-345176 17|9.jpg 1 162-508 345177-345523 17
16.jpg 0 0-254 350010-350264 61|16.jpg 2 619-982 350265-350628 61|7.mov 0 0-117 351035-351152 86
1.flv 0 0-893 351153-352046 8|9.pdf 1 728-1371 356058-356701 80|9.pdf 0 0-727 356702-357429 80
13.mbox 0 0-12 357521-357533 75|7.mpg 0 0-91 357534-357625 81|1.zip 0 0-2048 357626-359674 3
2.exe 0 0-123 361725-361848 31|2.exe 1 124-959 361949-362784 31|7.mp4 0 0-3278 367060-370338 88
8.mov 1 1997-2773 370339-371115 88|15.exe 1 771-912 371620-371761 57|15.exe 0 0-770 371762-372532 57
15.exe 2 913-951 372533-372571 57|23.mp3 0 0-736 372760-373496 71|24.mp3 1 548-4215 373497-377164 71
24.mp3 0 0-547 377165-377712 71|5.mp3 0 0-1467 378496-379963 21|6.mp3 0 0-10623 379964-390587 21
7.mp3 0 0-1447 390588-392035 21|5.mp3 1 1468-3669 392036-394237 21|8.mp3 0 0-2284 394238-396522 21
6.mp3 1 10624-14755 396523-400654 21|8.mp3 1 2285-5279 400655-403649 21|7.mp3 1 1448-13164 403650-415366 21
8.mp3 2 5280-7881 415367-417968 21|1.doc 0 0-7533 418110-425643 14|1.doc 1 7534-19605 425739-437810 14
1.mp3 0 0-4118 440423-444541 4|13.jpg 0 0-389 444785-445174 41|13.jpg 2 1038-1116 445175-445253 41
13.jpg 1 390-1037 445254-445901 41|18.jpg 2 425-634 445902-446111 63|18.jpg 0 0-183 446112-446295 63
1.mp4 0 0-4808 446317-451125 5|2.mp4 0 0-2291 451578-453869 22|2.mp4 1 2292-3697 454285-455690 22
6.mp4 0 0-1389 456204-457593 87|8.mp4 0 0-4251 457594-461845 87|8.mp4 1 4252-6749 461942-464439 87
2.zip 1 307-2048 470539-472280 18|2.zip 0 0-306 472281-472587 18|5.mpg 1 728-3311 476335-478918 53
5.mpg 0 0-727 478919-479646 53|19.mp3 0 0-4961 481919-486880 69|20.mp3 1 329-6593 486881-493145 69
11.mp3 1 5829-8447 499510-502128 50|12.mp3 1 10194-10961 502129-502896 50|11.mp3 0 0-5828 502897-508725 50
12.mp3 0 0-10193 508726-518919 50|6.doc 0 0-49 519266-519315 58|11.jpg 2 3628-4711 519316-520399 39
11.jpg 0 0-705 520400-521105 39|11.jpg 1 706-3627 521106-524027 39|2.flv 0 0-2941 524951-527892 27
2.flv 1 2942-3233 528050-528341 27|11.mpg 0 0-6741 535879-542620 84|12.mpg 0 0-23709 542621-566330 84
12.mpg 1 23710-30792 566664-573746 84|6.mov 1 1428-9519 573747-581838 55|6.mov 0 0-1427 581839-583266 55
3.pdf 0 0-52 586303-586355 34|4.pdf 0 0-356 586356-586712 34|3.pdf 1 53-1069 586713-587729 34
4.pdf 1 357-424 587760-587827 34|8.pdf 0 0-3591 587828-591419 79|8.pdf 1 3592-6545 591646-594599 79
5.pdf 1 88-246 594600-594758 51|5.pdf 0 0-87 594759-594846 51|11.pdf 0 0-66 595030-595096 85
13.pdf 0 0-80 595097-595177 85|13.pdf 1 81-94 596776-596789 85|1.exe 0 0-959 596790-597749 10
18.exe 0 0-325 597853-598178 32|19.exe 0 0-139 598179-598318 32|18.exe 1 326-358 598319-598351 32
19.exe 1 140-250 598352-598462 32|8.mpg 0 0-2957 598557-601514 82|8.mpg 1 2958-7445 603510-607997 82
6.mbox 0 0-26 611719-611745 30|7.mbox 0 0-54 611746-611800 30|17.mbox 0 0-4725 611801-616526 30
6.mbox 1 27-31 616527-616531 30|17.mbox 1 4726-10853 616532-622659 30|7.mbox 1 55-113 622660-622718 30
17.mbox 2 10854-17506 622719-629371 30|6.mpg 2 3869-5607 631890-633628 54|6.mpg 1 3757-3868 633629-633740 54
6.mpg 0 0-3756 633741-637497 54|7.exe 1 590-951 640258-640619 56|7.exe 0 0-589 640620-641209 56
1.mbox 0 0-31 641326-641357 9|3.exe 0 0-469 641380-641849 86|5.exe 0 0-589 641850-642439 86
5.exe 1 590-951 642630-642991 86|21.exe 0 0-319 646638-646957 76|1.jpg 0 0-295 648613-648908 2
15.jpg 0 0-375 649204-649579 42|15.jpg 2 577-876 649580-649879 42|15.jpg 1 376-576 649880-650080 42
15.jpg 3 877-1790 650081-650994 42|2.mov 0 0-3583 651147-654730 25|2.mov 1 3584-3853 655024-655293 25
21.mp3 0 0-2500 658805-661305 70|22.mp3 1 722-2006 661306-662590 70
14.jpg 1 485-538 - 60|16.jpg 1 255-618 - 61|17.jpg 2 489-679 - 62|18.jpg 1 184-424 - 63
"""
IMAGE_SECTORS_2007 = 662656
# The photos' sizes in bytes (challenge-file-info.txt).
SIZES_2007 = {
    "1.jpg": 151255, "2.jpg": 1100759, "3.jpg": 2029936, "4.jpg": 804735, "5.jpg": 3963976,
    "6.jpg": 3090067, "7.jpg": 263345, "8.jpg": 1071081, "9.jpg": 260186, "10.jpg": 489957,
    "11.jpg": 2412324, "12.jpg": 149711, "13.jpg": 571695, "14.jpg": 275669, "15.jpg": 916862,
    "16.jpg": 502872, "17.jpg": 347935, "18.jpg": 325116,
}

# How each photo is coded: the cameras' usual kinds, and progressive ones
# where a join across scans matters. "big" is for the photos of several MB.
STYLES = {
    "camera": dict(cjpeg=["-quality", "92", "-sample", "2x1"], noise=1.5, bpp=0.55, jfif=False),
    "restart": dict(cjpeg=["-quality", "90", "-sample", "2x1", "-restart", "1"], noise=1.5, bpp=0.5,
                    jfif=False),
    "jfif": dict(cjpeg=["-quality", "90"], noise=1.0, bpp=0.4, jfif=True),
    "progressive": dict(cjpeg=["-quality", "90", "-progressive"], noise=1.0, bpp=0.4, jfif=False),
    "big": dict(cjpeg=["-quality", "95", "-sample", "1x1"], noise=4.0, bpp=2.3, jfif=False),
}
STYLE_OF = {
    # 2006
    "3a.jpg": "camera", "3b.jpg": "big", "3c.jpg": "jfif", "3d.jpg": "camera", "3e.jpg": "restart",
    "3f.jpg": "progressive", "3g1.jpg": "camera", "3g2.jpg": "jfif", "3h1.jpg": "camera",
    "3h2.jpg": "progressive", "3i.jpg": "big", "3j.jpg": "restart", "1b.jpg": "jfif",
    "2d.jpg": "camera",
    # 2007
    "1.jpg": "camera", "2.jpg": "camera", "3.jpg": "restart", "4.jpg": "jfif", "5.jpg": "big",
    "6.jpg": "big", "7.jpg": "camera", "8.jpg": "progressive", "9.jpg": "jfif",
    "10.jpg": "progressive", "11.jpg": "camera", "12.jpg": "restart", "13.jpg": "camera",
    "14.jpg": "progressive", "15.jpg": "jfif", "16.jpg": "camera", "17.jpg": "restart",
    "18.jpg": "camera",
}


def fail(message):
    sys.stderr.write("make-dfrws-image: " + message + "\n")
    sys.exit(2)


def run(command, cwd):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        fail(" ".join(command) + ": " + result.stderr.decode(errors="replace").strip())


# Photos ---------------------------------------------------------------------

def code_photo(work, seed, style, pixels):
    """Codes a plasma picture of about PIXELS pixels; returns the JPEG's path."""
    width = max(64, int((pixels * 4 / 3) ** 0.5)) // 16 * 16
    height = max(48, width * 3 // 4) // 8 * 8
    # Plasma is slow at camera sizes: a smaller one is enlarged, and the
    # noise (grain, as a camera's sensor gives) sets the bytes per pixel.
    plasma_w, plasma_h = min(width, 960), min(height, 720)
    convert = ["convert", "-seed", str(seed), "-size", f"{plasma_w}x{plasma_h}", "plasma:fractal",
               "-blur", "0x0.6"]
    if (plasma_w, plasma_h) != (width, height):
        convert += ["-resize", f"{width}x{height}!"]
    convert += ["-attenuate", str(style["noise"]), "+noise", "Gaussian", "p.ppm"]
    run(convert, work)
    with open(os.path.join(work, "p.jpg"), "wb") as out:
        result = subprocess.run(["cjpeg"] + style["cjpeg"] + ["p.ppm"], cwd=work, stdout=out)
    if result.returncode != 0:
        fail("cjpeg failed")
    return os.path.join(work, "p.jpg")


def make_photo(path, name, target, seed, scratch):
    """Makes the photo NAME of about TARGET bytes at PATH (kept when made before)."""
    style_name = STYLE_OF[name]
    key = f"{name} {target} {seed} {STYLES[style_name]}"
    if os.path.exists(path) and os.path.exists(path + ".key"):
        with open(path + ".key") as f:
            if f.read() == key:
                return
    style = STYLES[style_name]
    work = tempfile.mkdtemp(dir=scratch)
    pixels = target / style["bpp"]
    coded = code_photo(work, seed, style, pixels)
    size = os.path.getsize(coded)
    if abs(size / target - 1) > 0.1:  # once more, at the pixels that size shows
        coded = code_photo(work, seed, style, pixels * target / size)
    run(["convert", "p.ppm", "-resize", "160x120", "thumb.jpg"], work)
    exif = ["-Make=DfrwsCam", f"-Model=Layout {seed % 5}",
            f"-DateTimeOriginal=2024:06:{1 + seed % 28:02d} 10:{seed % 60:02d}:00",
            "-ThumbnailImage<=thumb.jpg"]
    if not style["jfif"]:
        exif.append("-JFIF:all=")
    run(["exiftool", "-q", "-overwrite_original"] + exif + ["p.jpg"], work)
    shutil.move(coded, path)
    with open(path + ".key", "w") as f:
        f.write(key)
    shutil.rmtree(work)


# Fillers --------------------------------------------------------------------

WORDS = ("the of and to in is was for on that with as by at from this are be or an it which "
         "photo card camera memory sector report evidence examiner recovered deleted image file "
         "system meeting schedule class winter snow plan budget section page table figure result "
         "data disk drive volume season member office water road river county council notice "
         "January February March April May June July August September October November").split()


def text_bytes(rng, n, html=False):
    out = []
    total = 0
    while total < n:
        words = rng.choices(WORDS, k=rng.randint(6, 18))
        line = " ".join(words).capitalize() + ".\n"
        if html:
            line = f"<p class=\"c{rng.randint(1, 9)}\">{line.strip()}</p>\n"
        out.append(line)
        total += len(line)
    data = "".join(out).encode("ascii")
    if html:
        data = b"<!DOCTYPE html>\n<html><head><title>Notice</title></head><body>\n" + data
    return data[:n]


def unicode_bytes(rng, n):
    return (b"\xff\xfe" + text_bytes(rng, n).decode("ascii").encode("utf-16-le"))[:n]


def ole2_bytes(rng, n, stream):
    """A compound document as Word and Excel write: the header, text, tables
    of sector numbers (FF FF FF FF, FE FF FF FF) and directory entries."""
    header = bytearray(512)
    header[0:8] = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    header[0x18:0x20] = b"\x3e\x00\x03\x00\xfe\xff\x09\x00"
    header[0x4C:512] = b"\xff" * (512 - 0x4C)
    out = bytearray(header)
    while len(out) < n:
        kind = rng.randrange(6)
        if kind < 3:
            out += text_bytes(rng, 512 * rng.randint(1, 8))
        elif kind == 3:  # a sector allocation table
            table = bytearray()
            for _ in range(128):
                choice = rng.randrange(4)
                entry = (0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, rng.randrange(1, 4096))[choice]
                table += entry.to_bytes(4, "little")
            out += table
        elif kind == 4:  # directory entries
            for name in ("Root Entry", stream, "1Table", "\x05SummaryInformation"):
                entry = bytearray(128)
                encoded = name.encode("utf-16-le") + b"\0\0"
                entry[0:len(encoded)] = encoded
                entry[64] = len(encoded)
                entry[66] = 2
                entry[68:80] = b"\xff" * 12
                out += entry
        else:  # formatting runs and zeros
            out += bytes(rng.randrange(256) if rng.random() < 0.2 else 0 for _ in range(512))
    return bytes(out[:n])


def zip_bytes(rng, n):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        i = 0
        while buffer.tell() < n:
            archive.writestr(f"doc{i}.txt", text_bytes(rng, 64 << 10) + rng.randbytes(32 << 10))
            i += 1
    return buffer.getvalue()[:n]


def media_bytes(rng, n, kind):
    """Compressed media: random data in the format's framing."""
    if kind == "mp3":
        out = bytearray(b"ID3\x03\x00\x00\x00\x00\x10\x00" + bytes(2048))
        while len(out) < n:
            out += b"\xff\xfb\x90\x64" + rng.randbytes(413)
        return bytes(out[:n])
    if kind == "mpg":
        out = bytearray()
        while len(out) < n:
            out += b"\x00\x00\x01\xba" + rng.randbytes(2044)
        return bytes(out[:n])
    heads = {"mp4": b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom\x00\x00\x00\x00mdat",
             "mov": b"\x00\x00\x00\x14ftypqt  \x00\x00\x00\x00qt  \x00\x00\x00\x00mdat",
             "avi": b"RIFF\x00\x00\x00\x00AVI LIST", "flv": b"FLV\x01\x05\x00\x00\x00\x09",
             "wmv": b"\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c"}
    return (heads[kind] + rng.randbytes(n))[:n]


def pdf_bytes(rng, n):
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    number = 1
    while len(out) < n:
        if rng.random() < 0.5:
            body = text_bytes(rng, rng.randint(200, 2000))
            out += b"%d 0 obj\n<< /Type /Page >>\nBT " % number + body + b" ET\nendobj\n"
        else:
            body = rng.randbytes(rng.randint(1000, 20000))
            out += b"%d 0 obj\n<< /Length %d /Filter /FlateDecode >>\nstream\n" % (number, len(body))
            out += body + b"\nendstream\nendobj\n"
        number += 1
    return bytes(out[:n])


def mbox_bytes(rng, n):
    out = bytearray()
    while len(out) < n:
        out += (b"From list@example.org Mon Jan  8 10:%02d:00 2007\nFrom: list@example.org\n"
                b"Subject: %s\n\n" % (rng.randrange(60), " ".join(rng.choices(WORDS, k=5)).encode()))
        out += text_bytes(rng, rng.randint(500, 4000)) + b"\n"
    return bytes(out[:n])


def exe_bytes(rng, n):
    out = bytearray(b"MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00" + bytes(48))
    out += b"This program cannot be run in DOS mode.\r\n$" + bytes(64) + b"PE\x00\x00"
    while len(out) < n:
        kind = rng.randrange(3)
        if kind == 0:
            out += rng.randbytes(4096)
        elif kind == 1:
            out += bytes(rng.randint(16, 1024))
        else:
            out += text_bytes(rng, rng.randint(64, 512)).replace(b" ", b"\0")
    return bytes(out[:n])


def filler_bytes(kind, n, rng):
    if kind == "random":
        return rng.randbytes(n)
    if kind == "zeros":
        return bytes(n)
    if kind in ("text", "html"):
        return text_bytes(rng, n, html=kind == "html")
    if kind == "unicode":
        return unicode_bytes(rng, n)
    if kind in ("word", "doc"):
        return ole2_bytes(rng, n, "WordDocument")
    if kind in ("excel", "xls"):
        return ole2_bytes(rng, n, "Workbook")
    if kind == "zip":
        return zip_bytes(rng, n)
    if kind in ("ffd8", "ffd9"):  # a sector that begins with a start or an end marker
        return (b"\xff\xd8" if kind == "ffd8" else b"\xff\xd9") + rng.randbytes(n - 2)
    if kind in ("mp3", "mpg", "mp4", "mov", "avi", "flv", "wmv"):
        return media_bytes(rng, n, kind)
    if kind == "pdf":
        return pdf_bytes(rng, n)
    if kind == "mbox":
        return mbox_bytes(rng, n)
    if kind == "exe":
        return exe_bytes(rng, n)
    fail("no filler kind " + kind)


# Layouts --------------------------------------------------------------------

class Piece:
    """One row of a layout: where it lay on the challenge's image and what it is."""

    def __init__(self, first, last, scenario, what, file_range=None):
        self.first, self.last, self.scenario, self.what = first, last, scenario, what
        self.file_range = file_range  # (first, last) sector of the piece in its file, or None


def layout_2006():
    pieces = [Piece(*row) for row in LAYOUT_2006]
    photos = {}
    for p in pieces:
        if p.what[0] == "jpeg":
            photos.setdefault(p.what[1], []).append(p)
    for name, parts in photos.items():  # the 2006 pieces lie in the file's order
        at = 0
        for p in sorted(parts, key=lambda q: q.what[2]):
            p.file_range = (at, at + p.last - p.first)
            at += p.last - p.first + 1
    return pieces, [], IMAGE_SECTORS_2006, SIZES_2006, JPEG_SCENARIOS_2006


def layout_2007():
    pieces, missing = [], []
    for row in LAYOUT_2007.replace("\n", "|").split("|"):
        if not row.strip():
            continue
        name, index, file_range, image_range, scenario = row.split()
        f0, f1 = (int(x) for x in file_range.split("-"))
        kind = name.rsplit(".", 1)[1]
        what = ("jpeg", name, int(index)) if kind == "jpg" else ("file", kind, name)
        if image_range == "-":
            missing.append(Piece(None, None, scenario, what, (f0, f1)))
            continue
        i0, i1 = (int(x) for x in image_range.split("-"))
        pieces.append(Piece(i0, i1, scenario, what, (f0, f1)))
    pieces.sort(key=lambda p: p.first)
    scenarios = {p.scenario for p in pieces + missing if p.what[0] == "jpeg"}
    return pieces, missing, IMAGE_SECTORS_2007, SIZES_2007, scenarios


def scaled_ranges(ranges, old_sectors, new_sectors):
    """The pieces' sector ranges in a file of NEW_SECTORS for those in one of
    OLD_SECTORS: each boundary in proportion, each piece at least a sector."""
    bounds = sorted({r[0] for r in ranges} | {old_sectors})
    moved = {}
    previous = -1
    for i, b in enumerate(bounds):
        nb = round(b * new_sectors / old_sectors)
        room = len(bounds) - 1 - i  # boundaries still to place, each a sector further
        nb = max(nb, previous + 1)
        nb = min(nb, new_sectors - room) if b != old_sectors else new_sectors
        moved[b] = nb
        previous = nb
    result = {}
    for r in ranges:
        nxt = min(b for b in bounds if b > r[0])
        result[r] = (moved[r[0]], moved[nxt] - 1)
    return result


def build(year, size, out_dir):
    small = size == "small"
    pieces, missing, image_sectors, sizes, jpeg_scenarios = layout_2006() if year == 2006 else layout_2007()
    if small:
        pieces = [p for p in pieces if p.scenario in jpeg_scenarios]
        missing = [p for p in missing if p.scenario in jpeg_scenarios]
    base = os.path.join(out_dir, f"dfrws{year}-{size}")
    photo_dir = base + ".photos"
    os.makedirs(photo_dir, exist_ok=True)
    rng = random.Random(year * 10 + small)
    scratch = tempfile.mkdtemp(prefix="dfrws-")

    # The photos, and their pieces' new sector ranges.
    names = sorted({p.what[1] for p in pieces + missing if p.what[0] == "jpeg"},
                   key=lambda n: (len(n), n))
    photo_bytes, new_range = {}, {}
    for seed, name in enumerate(names, start=year * 100):
        target = sizes[name]
        if small:
            target = max(32 << 10, target // 32)
        path = os.path.join(photo_dir, name)
        make_photo(path, name, target, seed, scratch)
        with open(path, "rb") as f:
            photo_bytes[name] = f.read()
        parts = [p for p in pieces + missing if p.what[0] == "jpeg" and p.what[1] == name]
        old_sectors = (sizes[name] + SECTOR - 1) // SECTOR
        new_sectors = (len(photo_bytes[name]) + SECTOR - 1) // SECTOR
        ranges = scaled_ranges([p.file_range for p in parts], old_sectors, new_sectors)
        for p in parts:
            new_range[id(p)] = ranges[p.file_range]
    shutil.rmtree(scratch)

    # Other files: their bytes in full, cut where their pieces were.
    file_data = {}
    for p in pieces:
        if p.what[0] == "file":
            length = sum(q.last - q.first + 1 for q in pieces if q.what == p.what)
            if p.file_range:
                length = max(length, max(q.file_range[1] + 1 for q in pieces + missing
                                         if q.what == p.what))
            file_data.setdefault(p.what, None)
            if file_data[p.what] is None:
                file_data[p.what] = filler_bytes(p.what[1], length * SECTOR, rng)
    file_next = {}

    # Place every row in the layout's order; the gaps before it keep their
    # length (a small image's gaps at most 16 sectors), a filler keeps its
    # (a quarter in a small image), a photo's piece takes its new length.
    placed = []  # (sector, bytes, row)
    at = 0
    previous_end = 0
    gap_kinds = ["random", "random", "text", "zeros", "word", "mp3"] if year == 2007 else ["random"]
    gaps = []
    for p in pieces:
        gap = p.first - previous_end if p.first >= previous_end else 0
        if small:
            gap = min(gap, 16)
        if gap:
            gaps.append((at, gap, rng.choice(gap_kinds)))
        at += gap
        if p.what[0] == "jpeg":
            f0, f1 = new_range[id(p)]
            data = photo_bytes[p.what[1]][f0 * SECTOR:(f1 + 1) * SECTOR]
        elif p.what[0] == "file":
            length = p.last - p.first + 1
            if small:
                length = max(min(length, 2), round(length / 4))
            data_all = file_data[p.what]
            start = p.file_range[0] * SECTOR if p.file_range else file_next.get(p.what, 0)
            data = data_all[start:start + length * SECTOR]
            data += rng.randbytes(length * SECTOR - len(data))
            file_next[p.what] = start + len(data)
        else:
            length = p.last - p.first + 1
            if small:
                length = max(min(length, 2), round(length / 4))
            data = filler_bytes(p.what[1], length * SECTOR, rng)
        placed.append((at, data, p))
        at += (len(data) + SECTOR - 1) // SECTOR
        previous_end = p.last + 1
    tail = 16 if small else max(16, image_sectors - previous_end)
    total = at + tail

    image = base + ".img"
    with open(image + ".part", "wb") as f:
        for chunk in range(0, total * SECTOR, 16 << 20):
            f.write(rng.randbytes(min(16 << 20, total * SECTOR - chunk)))
        for sector, length, kind in gaps:
            if kind != "random":
                f.seek(sector * SECTOR)
                f.write(filler_bytes(kind, length * SECTOR, rng))
        for sector, data, p in placed:
            f.seek(sector * SECTOR)
            f.write(data)
    os.replace(image + ".part", image)

    with open(base + ".manifest", "w") as m:
        m.write(f"# dfrws{year}-{size}.img: {total} sectors of {SECTOR} bytes, built to the DFRWS "
                f"{year} carving challenge's layout by tools/make-dfrws-image.py\n")
        m.write("# photo NAME SCENARIO BYTES SHA256 whole|missing PIECES (OFFSET+LENGTH in the "
                "file's order, missing+LENGTH for a piece left out)\n")
        m.write("# filler KIND OFFSET+LENGTH SCENARIO\n")
        for name in names:
            data = photo_bytes[name]
            parts = sorted((p for p in pieces + missing
                            if p.what[0] == "jpeg" and p.what[1] == name),
                           key=lambda q: q.what[2])
            runs = []
            for p in parts:
                f0, f1 = new_range[id(p)]
                length = min(len(data), (f1 + 1) * SECTOR) - f0 * SECTOR
                where = next((s for s, _, q in placed if q is p), None)
                runs.append(f"missing+{length}" if where is None else f"{where * SECTOR}+{length}")
            state = "missing" if any(r.startswith("missing") for r in runs) else "whole"
            scenario = parts[0].scenario
            m.write(f"photo {name} {scenario} {len(data)} {hashlib.sha256(data).hexdigest()} "
                    f"{state} {','.join(runs)}\n")
        for sector, data, p in placed:
            if p.what[0] != "jpeg":
                kind = p.what[1]
                m.write(f"filler {kind} {sector * SECTOR}+{len(data)} {p.scenario}\n")
        for sector, length, kind in gaps:
            m.write(f"filler {kind} {sector * SECTOR}+{length * SECTOR} -\n")
    print(f"{image}: {total * SECTOR} bytes, {len(names)} photos")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("2006", "2007") or sys.argv[2] not in ("full", "small"):
        sys.stderr.write("usage: make-dfrws-image.py 2006|2007 full|small OUT_DIR\n")
        sys.exit(2)
    for tool in ("convert", "cjpeg", "exiftool"):
        if shutil.which(tool) is None:
            fail(f"needs {tool} (tools/install-deps.sh)")
    # ImageMagick's OpenMP threads only spin on a busy machine: one thread.
    os.environ.setdefault("MAGICK_THREAD_LIMIT", "1")
    build(int(sys.argv[1]), sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    main()
