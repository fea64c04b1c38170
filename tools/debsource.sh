# shellcheck shell=bash
# Debian's source packages of installed libraries, fetched and checked: sourced by the scripts
# that build a library for another target (tools/webxmp.sh for the browser, tools/winlibs.sh for
# Windows) from the same source as the library this machine runs.
#
#   debsource_sources DIR                  a private apt configuration under DIR/apt, its source
#                                          lists brought up to date
#   debsource_download PACKAGE DOWNLOAD DEST
#                                          the source package of the installed binary PACKAGE, at
#                                          its installed version, into DOWNLOAD, unpacked into DEST
#   debsource_unpack DSC DEST              checks DSC's signature and the checksums of its files,
#                                          unpacks
#
# The private configuration holds the machine's own package sources turned into deb-src entries,
# with lists and cache of its own, so the machine's apt setup and state stay as they were. apt
# checks the files against the signed archive index; dpkg-source then checks the maintainer's
# signature on the .dsc (debian-keyring) and every file's size and checksums against it. Any
# mismatch ends the calling script with an error. Set debsource_name to the caller's name for its
# messages.

debsource_die() {
    echo "${debsource_name:-debsource}: $*" >&2
    exit 1
}

debsource_unpack() {
    local dsc="$1" dest="$2"
    rm -rf "$dest"
    dpkg-source --require-valid-signature --require-strong-checksums -x "$dsc" "$dest" >/dev/null ||
        debsource_die "$dsc does not verify: not unpacked"
    # dpkg-source leaves a copy of the upstream tarball beside what it unpacked.
    local beside
    beside="$(cd "$(dirname "$dest")" && pwd)"
    [ "$beside" != "$(cd "$(dirname "$dsc")" && pwd)" ] && rm -f "$beside/"*.orig.tar.*
    return 0
}

debsource_options=()

debsource_sources() {
    local dir="$1"
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    local apt="$dir/apt"
    rm -rf "$apt"
    mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial"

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

    debsource_options=(-o "Dir::Etc::SourceList=$apt/sources.list"
                       -o "Dir::Etc::SourceParts=$apt/parts"
                       -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
    # A source that has no deb-src side fails its part of the update; the download says whether
    # the package was found.
    apt-get "${debsource_options[@]}" -qq update >/dev/null 2>&1 || true
}

debsource_download() {
    local binary="$1" download="$2" dest="$3"
    local source version
    source="$(dpkg-query -W -f='${source:Package}' "$binary" 2>/dev/null)" ||
        debsource_die "$binary is not installed"
    version="$(dpkg-query -W -f='${source:Version}' "$binary")"
    rm -rf "$download"
    mkdir -p "$download"
    # As root, apt downloads as its own unprivileged user, which needs to write there.
    [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$download"
    echo "Fetching the source of $source $version" >&2
    (cd "$download" && apt-get "${debsource_options[@]}" -qq source --download-only \
        "$source=$version" >/dev/null) ||
        debsource_die "cannot download the source of $source $version"
    debsource_unpack "$(ls "$download/"*.dsc)" "$dest"
}
