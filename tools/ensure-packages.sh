# Sourced by ./test, ./run, ./package and tools/: installs the Debian packages the build needs, when
# missing. The lists are those of Debian 12 (bookworm) and Debian 13 (trixie), where they differ.
ensure_packages() {
    local missing=() pkg
    # Lists share packages (file, say): each is asked for once.
    for pkg in $(printf '%s\n' "$@" | sort -u); do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo="" log
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    # apt's thousands of lines go to a log, shown only when it fails.
    log=$(mktemp "${TMPDIR:-/tmp}/egress-apt.XXXXXX")
    echo "Installing ${#missing[@]} packages (apt's output: $log): ${missing[*]}"
    if ! { $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
        >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "Installing the packages failed; apt's whole output is in $log" >&2
        return 1
    fi
}

debian_release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")

build_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-tools-dev libgl-dev
    libcpp-httplib-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
)
case "$debian_release" in
bookworm)
    # Boost.JSON needs Boost 1.81 or later, and bookworm's default Boost is 1.74; Qt's UiTools
    # asks for OpenGL's development files, a package of their own there (in qt6-base-dev later).
    build_packages+=(libboost1.81-dev libqt6opengl6-dev) ;;
*)
    build_packages+=(libboost-dev) ;;
esac

# ./test: the fuzz targets (clang and its libFuzzer runtime, and simdjson, the fuzzer's second
# opinion on what is JSON), the format check (clang-format 14, which .clang-format is written for:
# bookworm's; trixie has no 14, and ./test checks the format on bookworm only), the checks of the
# desktop file and the AppStream metadata, lintian for the .deb and hardening-check (devscripts) for
# the program in it.
check_packages=(clang libclang-rt-dev libsimdjson-dev git desktop-file-utils appstream lintian devscripts)
[ "$debian_release" != bookworm ] || check_packages+=(clang-format-14)

# ./package: cpack's DEB generator runs dpkg-shlibdeps (dpkg-dev) on what `file` calls an ELF.
package_packages=(dpkg-dev file)

# tools/check-windows-packaging: makensis, zip to make the ZIP in a fixed order (and unzip to look
# into it), file to tell the installer's kind, openssl for a throwaway code-signing certificate and
# osslsigncode to sign and verify with it.
windows_check_packages=(nsis zip unzip file openssl osslsigncode)

# tools/windows-cross: the MinGW-w64 cross compilers and zlib for them (libcurl's gzip), dpkg-source
# for Debian's source packages, perl for Qt's header generator, NSIS, Wine (64-bit; the installer is
# 64-bit too) with its fonts, and for tools/windows-install-check Xvfb, xwininfo and xdpyinfo,
# a window manager, xdotool, xclip (the program's Copy, read back) and ImageMagick's import.
windows_cross_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev xz-utils perl
    libz-mingw-w64-dev nsis unzip file wine wine64 fonts-wine xvfb x11-utils xdotool imagemagick openbox xclip
    openssl osslsigncode zip
)

# tests/screen-reader/run: Orca with speech-dispatcher writing what it speaks to a file, on a
# private X display (Xvfb) with a window manager and the accessibility bus; xdotool types.
screen_reader_packages=(orca speech-dispatcher at-spi2-core dbus-x11 xvfb openbox xdotool)

# tools/render-art: the images made from packaging/art and packaging/icons.
art_packages=(librsvg2-bin imagemagick)

# ./run dark: Qt's GTK platform theme, which takes the desktop's palette from GTK, and the Adwaita
# themes with their dark variant.
dark_packages=(qt6-gtk-platformtheme gnome-themes-extra)

# tools/proxy-check: squid (plain, Basic, Negotiate, over TLS; squid-openssl, which reads TLS, is
# downloaded and unpacked by the script itself, as installing it would replace squid), tinyproxy,
# a Kerberos KDC with its admin and user tools, openssl for the company's CA, and libproxy 0.4's
# script plugin for the proxy script's rows (libproxy 0.5 runs scripts itself; Debian 13 keeps the
# name as an empty package).
proxy_check_packages=(squid tinyproxy krb5-kdc krb5-admin-server krb5-user openssl libproxy1-plugin-webkit)
