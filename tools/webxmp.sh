#!/usr/bin/env bash
# libxmp's source for the browser build: Debian's source package of the libxmp-dev that is
# installed, so that the browser plays the music with the same libxmp as the native program.
#
#   tools/webxmp.sh fetch DIR      downloads it into DIR/download and unpacks it into DIR/source
#   tools/webxmp.sh unpack DSC DEST  checks DSC's signature and the checksums of its files, unpacks
#
# How it is fetched and checked: tools/debsource.sh.
set -euo pipefail
debsource_name=webxmp
. "$(dirname "$0")/debsource.sh"

case "${1:-}" in
    fetch)
        [ $# -eq 2 ] || debsource_die "usage: webxmp.sh fetch DIR"
        debsource_sources "$2"
        debsource_download libxmp-dev "$2/download" "$2/source"
        ;;
    unpack)
        [ $# -eq 3 ] || debsource_die "usage: webxmp.sh unpack DSC DEST"
        debsource_unpack "$2" "$3"
        ;;
    *) debsource_die "usage: webxmp.sh fetch DIR | unpack DSC DEST" ;;
esac
