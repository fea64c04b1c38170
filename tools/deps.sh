# Installs the Debian packages the build, the tests and the show need, only those missing.
# Sourced by ./run and ./test.

quorvane_packages="cmake g++ make pkg-config libsdl2-dev libpulse-dev libxmp-dev libchafa-dev libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev ffmpeg"
# The sanitizer tree and the fuzz targets: clang 14 with its sanitizer and libFuzzer runtimes.
quorvane_sanitizer_packages="clang libclang-rt-14-dev"
# The browser build: emscripten, and dpkg-source with the maintainers' keys to check libxmp's
# source package. Its tests: Chromium without a display.
quorvane_web_packages="emscripten dpkg-dev debian-keyring"
quorvane_browser_packages="chromium-headless-shell"
# The Windows build: mingw-w64's g++ with POSIX threads and zlib built for it, and dpkg-source
# with the maintainers' keys to check the sources of SDL2 and libxmp. Its tests: Wine, and a
# display of their own for the window with xdotool to type into it.
quorvane_windows_packages="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev debian-keyring"
quorvane_wine_packages="wine64 xvfb xauth xdotool"

quorvane_install() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null || true
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The sync tests' sound servers and their clients: PulseAudio's parec and pactl always, and both
# servers, the PulseAudio daemon and PipeWire with its PulseAudio service and session manager
# (they install side by side; not pipewire-alsa, which would remove PulseAudio). The tests run
# each of their own in turn. On a machine booted with systemd, a desktop whose sessions start
# whichever server they find, only the kind already there is added to.
quorvane_sync_packages() {
    local packages="pulseaudio-utils dbus-daemon"
    if [ ! -d /run/systemd/system ]; then
        echo "$packages pulseaudio pipewire pipewire-pulse wireplumber"
    elif dpkg-query -W -f='${Status}' pipewire-pulse 2>/dev/null | grep -q 'install ok installed'; then
        echo "$packages pipewire wireplumber"
    else
        echo "$packages pulseaudio"
    fi
}

# npm, where the node that is installed came without it.
quorvane_install_npm() {
    command -v npm >/dev/null || quorvane_install npm
}
