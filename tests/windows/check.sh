#!/usr/bin/env bash
# The Windows build's checks, which ctest runs in build-win/ (cmake/Windows.cmake):
#
#   tests/windows/check.sh imports BUILD   every program needs nothing but Windows' own DLLs
#   tests/windows/check.sh units BUILD     the Windows host's pieces, the libraries and the lower
#                                          layers' own tests, under Wine
#   tests/windows/check.sh digests BUILD   the whole show under Wine: the Windows program's digest
#                                          of every frame and of the mix is the Linux program's,
#                                          for the default card and for a Sound Blaster at
#                                          22,050 Hz 8-bit mono
#   tests/windows/check.sh program BUILD   the program from the zip, unpacked into a folder whose
#                                          name is no ASCII, held against the Linux program
#                                          (BUILD/native/quorvane_windows_program_tests): its
#                                          recordings, its answers, its data files, its window
#                                          under Xvfb
#
# Wine runs in a prefix of the build's own (BUILD/wine). Where it is not installed, or cannot run
# a program here, the checks that need it are skipped (status 77) with a line that says why.
set -euo pipefail
what="${1:-}"
build="$(cd "${2:?usage: check.sh imports|units|digests|program BUILD}" && pwd)"
passed=0 failed=0

pass() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAIL: $*" >&2
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
skip() {
    echo "skipped: $*"
    exit 77
}

# Wine, its prefix made once (by whichever check comes first while others wait).
wine=""
start_wine() {
    local w
    for w in wine64 wine /usr/lib/wine/wine64; do
        if command -v "$w" >/dev/null; then
            wine="$(command -v "$w")"
            break
        fi
    done
    [ -n "$wine" ] || skip "Wine is not installed (Debian's wine64)"
    export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        [ -f "$WINEPREFIX/system.reg" ] ||
            timeout 120 "$wine" wineboot --init >/dev/null 2>&1 || true
    ) 9>"$build/wine.lock"
    local answer
    answer="$(timeout 60 "$wine" cmd /c echo ready 2>/dev/null | tr -d '\r')" || true
    [ "$answer" = ready ] || skip "Wine cannot run a program here"
}

case "$what" in
imports)
    # Windows' own DLLs, and what SDL asks of them; a MinGW run-time DLL (libstdc++-6,
    # libgcc_s_seh-1, libwinpthread-1) or a library's (SDL2, zlib1, libxmp) would have to ship
    # beside the .exe.
    system=" advapi32 gdi32 imm32 kernel32 msvcrt ole32 oleaut32 setupapi shell32 user32 version"
    system="$system winmm "
    for exe in "$build"/*.exe; do
        dlls="$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
        [ -n "$dlls" ] || { fail "$(basename "$exe"): no imports found"; continue; }
        bad=""
        for dll in $dlls; do
            name="$(echo "${dll%.*}" | tr '[:upper:]' '[:lower:]')"
            [[ "$system" == *" $name "* ]] || bad="$bad $dll"
        done
        if [ -z "$bad" ]; then pass; else fail "$(basename "$exe") needs$bad"; fi
    done
    finish
    ;;
units)
    start_wine
    for exe in quorvane_windows_tests.exe quorvane_lower_tests.exe; do
        if (cd "$build" && timeout 300 "$wine" "./$exe"); then pass; else fail "$exe"; fi
    done
    finish
    ;;
digests)
    start_wine
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    # The data files in a folder whose name is no ASCII, as a user's often is.
    data="J$(printf '\xc3\xb6')rg $(printf '\xe6\x97\xa5\xe6\x9c\xac')"
    mkdir "$work/$data"
    cp "$build/quorvane.dat" "$build/Quorvane.tmc" "$work/$data/"
    # Wine reads the command line in the locale's character set.
    export LC_ALL=C.UTF-8
    # NAME, the output line the card must give, and the sound options.
    for run in "default card|output 44100 2|" \
               "Sound Blaster 22050 Hz 8-bit mono|output 22050 1|-s4 -m22050 -o8m"; do
        IFS='|' read -r name output options <<<"$run"
        # shellcheck disable=SC2086  # the options are words
        (cd "$work" && timeout 300 "$build/native/quorvane_digest" "$data" linux.txt $options) ||
            { fail "$name: the Linux program failed"; continue; }
        started=$(date +%s%N)
        # shellcheck disable=SC2086
        (cd "$work" &&
         timeout 300 "$wine" "$build/quorvane_digest.exe" "$data" windows.txt $options) ||
            { fail "$name: the Windows program failed"; continue; }
        tenths=$((($(date +%s%N) - started) / 100000000))
        frames=$(grep -c '^frame ' "$work/linux.txt" || true)
        if ! grep -qx "$output" "$work/linux.txt" || ! grep -q '^status 0 at ' "$work/linux.txt" ||
           [ "$frames" -lt 3000 ]; then
            fail "$name: the Linux program did not play the whole show on that card"
        elif cmp -s "$work/linux.txt" "$work/windows.txt"; then
            echo "$name: $frames frames and the mix alike" \
                 "($((tenths / 10)).$((tenths % 10)) s under Wine)"
            pass
        else
            fail "$name: the digests differ, first at:"
            diff "$work/linux.txt" "$work/windows.txt" | head -n 6 >&2 || true
        fi
    done
    finish
    ;;
program)
    start_wine
    checks="$build/native/quorvane_windows_program_tests"
    [ -x "$checks" ] || skip "the checks were not built ($checks)"
    zip="$(ls "$build"/dist/quorvane-*-windows-x64.zip 2>/dev/null | head -n 1)"
    [ -n "$zip" ] || { echo "FAIL: no zip in $build/dist" >&2; exit 1; }
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    unpacked="$work/Programme $(printf '\xc3\xa4\xe6\x97\xa5')"
    mkdir "$unpacked"
    (cd "$unpacked" && cmake -E tar xf "$zip")
    exe="$(ls "$unpacked"/*/quorvane.exe)"
    export QUORVANE_WINE="$wine" QUORVANE_WINDOWS_PROGRAM="$exe" LC_ALL=C.UTF-8
    (cd "$work" && "$checks")
    ;;
*)
    echo "usage: check.sh imports|units|digests|program BUILD" >&2
    exit 64
    ;;
esac
