#!/usr/bin/env bash
# tools/build-windows-libs.sh PREFIX
# Cross-builds the libraries the Windows program links and Debian ships no
# mingw-w64 builds of (libjpeg-turbo, libexif, libxml2, and libext2fs with
# com_err from e2fsprogs) from Debian's own source packages, static, into
# PREFIX (include/, lib/, lib/pkgconfig/).
# The sources come through `apt-get source` with a private apt
# configuration under PREFIX/../windows-libs-work: its own list of deb-src
# entries, made from the Debian sources this machine is configured with, and
# its own state and cache; the system's apt setup is neither read for
# sources nor changed. Each library is built at the version of its Linux
# -dev package on this machine where the archive has that version (the two
# builds then link the same code), otherwise at the newest the archive
# offers; a library already built at that version is not built again
# (PREFIX/stamps/NAME holds the version it was built at).
#
# Needs the mingw-w64 cross compilers, cmake, ninja, nasm (libjpeg-turbo's
# SIMD code, as in Debian's build), autoconf, automake, libtool and autopoint
# (libexif ships no generated configure script), and dpkg-dev (dpkg-source);
# tools/install-deps.sh --windows installs them.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: tools/build-windows-libs.sh PREFIX" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
work=$prefix-work
triple=x86_64-w64-mingw32
jobs=$(nproc)

# The library's source package name, the Linux -dev package whose version
# is matched, in build order.
libraries=(
    "libjpeg-turbo libjpeg62-turbo-dev"
    "libexif libexif-dev"
    "libxml2 libxml2-dev"
    "e2fsprogs libext2fs-dev"
)

# The private apt configuration: one deb-src entry for each Debian source
# this machine is configured with (one-line .list entries and deb822
# .sources stanzas alike).
apt_dir=$work/apt
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State=$apt_dir/state"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::State::status=/var/lib/dpkg/status"
    -o "Debug::NoLocking=1"
)
if [ "$(id -u)" -eq 0 ]; then
    # apt's download user cannot enter a folder root made for itself.
    apt_options+=(-o "APT::Sandbox::User=root")
fi

make_source_lists() {
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" \
        "$apt_dir/cache/archives/partial"
    local list=$apt_dir/sources.list
    : >"$list"
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" >>"$list"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        sed -E 's/^Types:.*/Types: deb-src/' "$file" \
            >"$apt_dir/sources.list.d/$(basename "$file")"
    done
}

# The version to build: the Linux -dev package's source version where the
# archive has it, otherwise the archive's newest.
chosen_version() {
    local source=$1 dev=$2
    local wanted versions
    wanted=$(dpkg-query -W -f='${source:Version}' "$dev" 2>/dev/null || true)
    versions=$(apt-cache "${apt_options[@]}" showsrc "$source" |
        sed -n 's/^Version: //p')
    if [ -n "$wanted" ] && grep -qxF "$wanted" <<<"$versions"; then
        echo "$wanted"
    else
        sort -V <<<"$versions" | tail -n 1
    fi
}

# A toolchain file for the libraries' own CMake builds.
toolchain=$work/toolchain.cmake
write_toolchain() {
    cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
}

build_libjpeg_turbo() {
    local src=$1
    cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
        -DWITH_SIMD=ON -DREQUIRE_SIMD=ON
    ninja -C "$src/build" -j "$jobs" jpeg-static
    # The library, its headers and its pkg-config file; not the programs.
    mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
    cp "$src/build/libjpeg.a" "$prefix/lib/"
    cp "$src/build/pkgscripts/libjpeg.pc" "$prefix/lib/pkgconfig/"
    cp "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$src/build/jconfig.h" \
        "$prefix/include/"
}

build_libexif() {
    local src=$1
    (
        cd "$src"
        autoreconf -fi
        ./configure -q --host=$triple CC=$triple-gcc-posix --prefix="$prefix" \
            --disable-shared --enable-static --disable-nls --disable-docs
        make -s -j "$jobs" -C libexif
        make -s -C libexif install
        make -s install-pkgconfigDATA
    )
}

build_libxml2() {
    local src=$1
    # Only what the report writer needs: no network, compression, iconv or
    # Python; UTF-8 and UTF-16 are built in.
    cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DLIBXML2_WITH_ICONV=OFF -DLIBXML2_WITH_ICU=OFF \
        -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF -DLIBXML2_WITH_PYTHON=OFF \
        -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_TESTS=OFF \
        -DLIBXML2_WITH_PROGRAMS=OFF
    ninja -C "$src/build" -j "$jobs"
    cmake --install "$src/build"
}

build_e2fsprogs() {
    local src=$1
    # Only the libraries: com_err, libext2fs and the uuid library it uses.
    (
        cd "$src"
        ./configure -q --host=$triple CC=$triple-gcc-posix --prefix="$prefix" \
            --disable-nls --disable-fuse2fs --disable-defrag --disable-imager \
            --disable-resizer --disable-debugfs --disable-e2initrd-helper --disable-tdb \
            --disable-uuidd
        local lib
        for lib in et uuid ext2fs; do
            make -s -j "$jobs" -C lib/$lib
            make -s -C lib/$lib install
        done
    )
}

mkdir -p "$work" "$prefix/stamps"
write_toolchain
make_source_lists
if ! apt-get "${apt_options[@]}" -qq update; then
    # Offline: what was built before stays as it is.
    for entry in "${libraries[@]}"; do
        read -r source dev <<<"$entry"
        [ -f "$prefix/stamps/$source" ] || exit 1
    done
    echo "build-windows-libs: the source lists cannot be fetched; the libraries built before are kept" >&2
    exit 0
fi
for entry in "${libraries[@]}"; do
    read -r source dev <<<"$entry"
    version=$(chosen_version "$source" "$dev")
    if [ -z "$version" ]; then
        echo "build-windows-libs: no source package $source in the configured Debian sources" >&2
        exit 1
    fi
    stamp=$prefix/stamps/$source
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
        echo "$source $version: built before"
        continue
    fi
    start=$SECONDS
    fetch=$work/src/$source
    rm -rf "$fetch"
    mkdir -p "$fetch"
    (cd "$fetch" && apt-get "${apt_options[@]}" -qq source "$source=$version" >/dev/null 2>&1) || {
        echo "build-windows-libs: apt-get source $source=$version failed" >&2
        exit 1
    }
    src=$(find "$fetch" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    # The build's own chatter goes to a log, shown when it fails.
    log=$work/$source.log
    if ! ("build_${source//-/_}" "$src") >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "build-windows-libs: building $source $version failed (log: $log)" >&2
        exit 1
    fi
    echo "$version" >"$stamp"
    rm -rf "$fetch"
    echo "$source $version: built in $((SECONDS - start)) s"
done
