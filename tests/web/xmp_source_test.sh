#!/usr/bin/env bash
# libxmp's source package is unpacked only as it was signed: one byte changed in the upstream
# tarball, or in the .dsc after its signing, and tools/webxmp.sh refuses it.
#   tests/web/xmp_source_test.sh DIR     (DIR: the download that tools/webxmp.sh fetch made)
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
download="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# unpack CASE WANT: copies the download, lets CASE change it, and unpacks; WANT is ok or refused.
unpack() {
    local name="$1" want="$2" change="$3"
    rm -rf "$work/case" "$work/out"
    cp -r "$download" "$work/case"
    (cd "$work/case" && eval "$change")
    local got=ok
    "$here/tools/webxmp.sh" unpack "$(ls "$work/case/"*.dsc)" "$work/out" 2>"$work/err" || got=refused
    if [ "$got" = "$want" ] && { [ "$want" = ok ] || grep -q 'does not verify' "$work/err"; }; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name: $got, wanted $want" >&2
        cat "$work/err" >&2
    fi
}

unpack "as downloaded" ok ":"
unpack "a byte of the upstream tarball changed" refused \
    'printf "\xff" | dd of="$(ls *.orig.tar.*)" bs=1 seek=4096 conv=notrunc status=none'
unpack "the .dsc changed after signing" refused \
    'sed -i "s/^Standards-Version: .*/Standards-Version: 0/" *.dsc'
unpack "a file of the .dsc missing" refused 'rm *.debian.tar.*'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
