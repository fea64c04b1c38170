#!/usr/bin/env bash
# libxmp's source for the browser build: Debian's source package of the libxmp-dev that is
# installed, so that the browser plays the music with the same libxmp as the native program.
#
#   tools/webxmp.sh fetch DIR      downloads it into DIR/download and unpacks it into DIR/source
#   tools/webxmp.sh unpack DSC DEST  checks DSC's signature and the checksums of its files, unpacks
#
# The download goes through a private apt configuration (the machine's own package sources
# turned into deb-src entries, with lists and cache under DIR/apt), so the machine's apt setup and
# state stay as they were. apt checks the files against the signed archive index; dpkg-source
# then checks the maintainer's signature on the .dsc (debian-keyring) and every file's size and
# checksums against it. Any mismatch ends the script with an error.
set -euo pipefail

die() {
    echo "webxmp: $*" >&2
    exit 1
}

unpack() {
    local dsc="$1" dest="$2"
    rm -rf "$dest"
    dpkg-source --require-valid-signature --require-strong-checksums -x "$dsc" "$dest" >/dev/null ||
        die "$dsc does not verify: not unpacked"
}

fetch() {
    local dir="$1"
    local package version
    package="$(dpkg-query -W -f='${source:Package}' libxmp-dev 2>/dev/null)" ||
        die "libxmp-dev is not installed"
    version="$(dpkg-query -W -f='${source:Version}' libxmp-dev)"
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    local apt="$dir/apt"
    rm -rf "$apt" "$dir/download"
    mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial" "$dir/download"

    # The machine's sources, as source entries.
    local list="" parts="" f
    eval "$(apt-config shell list Dir::Etc::SourceList/f parts Dir::Etc::SourceParts/d)"
    : >"$apt/sources.list"
    for f in "$list" "$parts"*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt/sources.list"
    done
    for f in "$parts"*.sources; do
        [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt/parts/$(basename "$f")"
    done

    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
    # As root, apt downloads as its own unprivileged user, which needs to write there.
    [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$dir/download"
    echo "Fetching the source of $package $version" >&2
    # A source that has no deb-src side fails its part of the update; the download below says
    # whether the package was found.
    apt-get "${options[@]}" -qq update >/dev/null 2>&1 || true
    (cd "$dir/download" && apt-get "${options[@]}" -qq source --download-only "$package=$version" \
        >/dev/null) || die "cannot download the source of $package $version"
    local dsc
    dsc="$(ls "$dir/download/"*.dsc)"
    unpack "$dsc" "$dir/source"
    # dpkg-source leaves a link to the upstream tarball beside what it unpacked.
    rm -f "$dir/"*.orig.tar.*
}

case "${1:-}" in
    fetch) [ $# -eq 2 ] || die "usage: webxmp.sh fetch DIR"; fetch "$2" ;;
    unpack) [ $# -eq 3 ] || die "usage: webxmp.sh unpack DSC DEST"; unpack "$2" "$3" ;;
    *) die "usage: webxmp.sh fetch DIR | unpack DSC DEST" ;;
esac
