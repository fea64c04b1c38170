#!/usr/bin/env bash
# The libraries of the Windows build, from Debian's source packages of the libsdl2-dev and
# libxmp-dev that are installed, so that the Windows program runs the same SDL and libxmp as the
# native one: both built with mingw-w64 as static libraries.
#
#   tools/winlibs.sh DIR TOOLCHAIN    builds them into DIR/install (headers, lib/, lib/pkgconfig/,
#                                     share/licences/), TOOLCHAIN being the CMake toolchain file
#
# Once they are built, DIR/install/built names what they were built from (the two source packages,
# the compiler, this script); as long as that stays the same, the script fetches and builds
# nothing. How the sources are fetched and checked: tools/debsource.sh.
set -euo pipefail
debsource_name=winlibs
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/debsource.sh"

[ $# -eq 2 ] || debsource_die "usage: winlibs.sh DIR TOOLCHAIN"
mkdir -p "$1"
dir="$(cd "$1" && pwd)"
toolchain="$2"
triplet=x86_64-w64-mingw32
cc="$triplet-gcc-posix"
prefix="$dir/install"

command -v "$cc" >/dev/null || debsource_die "$cc is missing (g++-mingw-w64-x86-64-posix)"
wanted="$(for p in libsdl2-dev libxmp-dev; do
              dpkg-query -W -f='${source:Package} ${source:Version}\n' "$p" 2>/dev/null ||
                  debsource_die "$p is not installed"
          done
          echo "$cc $("$cc" -dumpfullversion)"
          sha256sum <"$0" | cut -d' ' -f1)"
if [ -f "$prefix/built" ] && [ "$(cat "$prefix/built")" = "$wanted" ]; then
    exit 0
fi

jobs="$(nproc)"
[ "$jobs" -gt 8 ] && jobs=8
log="$dir/build.log"
: >"$log"
# step WHAT COMMAND...: runs a step with its output in the log, shown when it fails.
step() {
    local what="$1"
    shift
    echo "== $what" >>"$log"
    if ! "$@" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        debsource_die "$what failed (the whole log: $log)"
    fi
}

rm -rf "$prefix" "$dir/sdl2" "$dir/xmp"
debsource_sources "$dir"
debsource_download libsdl2-dev "$dir/sdl2/download" "$dir/sdl2/source"
debsource_download libxmp-dev "$dir/xmp/download" "$dir/xmp/source"

# The make of a calling build would hold these to its own job slots.
unset MAKEFLAGS MFLAGS

echo "Building SDL2 for Windows" >&2
step "SDL2: configure" cmake -S "$dir/sdl2/source" -B "$dir/sdl2/build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
step "SDL2: build" cmake --build "$dir/sdl2/build" -j"$jobs"
step "SDL2: install" cmake --install "$dir/sdl2/build"

# Built as Debian builds it (its configure with -O2), less the shared library and the depackers:
# two of them (inflate.c, unzip.c) ask that a program linking them statically be released under
# the LGPL, and the show's own module is not packed. Packed modules load in the Linux build only.
echo "Building libxmp for Windows" >&2
step "libxmp: configure" sh -c "cd '$dir/xmp/source' && ./configure --host=$triplet \
    --prefix='$prefix' --enable-static --disable-shared --disable-depackers CC=$cc CFLAGS=-O2"
step "libxmp: build" make -C "$dir/xmp/source" -j"$jobs"
step "libxmp: install" make -C "$dir/xmp/source" install

mkdir -p "$prefix/share/licences"
cp "$dir/sdl2/source/LICENSE.txt" "$prefix/share/licences/SDL2.txt"
cat "$dir/xmp/source/debian/copyright" "$dir/xmp/source/docs/COPYING.LIB" \
    >"$prefix/share/licences/libxmp.txt"

echo "$wanted" >"$prefix/built"
