# Sourced by ./test, ./run, ./package and tools/: installs the Debian/Ubuntu packages the build needs, when missing.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-tools-dev libqt6opengl6-dev libgl-dev
    libboost1.81-dev libcpp-httplib-dev libssl-dev zlib1g-dev libcurl4-openssl-dev
)

# ./test: the fuzz targets (clang and its libFuzzer runtime, and simdjson, the fuzzer's second
# opinion on what is JSON), the format check (clang-format over the files git tracks), the checks
# of the desktop file and the AppStream metadata, lintian for the .deb and hardening-check
# (devscripts) for the program in it.
check_packages=(clang libclang-rt-dev libsimdjson-dev clang-format git desktop-file-utils appstream lintian devscripts)

# ./package: cpack's DEB generator runs dpkg-shlibdeps (dpkg-dev) on what `file` calls an ELF.
package_packages=(dpkg-dev file)

# tools/check-windows-packaging: makensis, unzip to look into the ZIP, file to tell the installer's kind.
windows_check_packages=(nsis unzip file)

# tools/windows-cross: the MinGW-w64 cross compilers and zlib for them (libcurl's gzip), dpkg-source
# for Debian's source packages, perl for Qt's header generator, NSIS, Wine (64-bit; the installer is
# 64-bit too) with its fonts, and for tools/windows-install-check Xvfb, xwininfo and xdpyinfo,
# a window manager, xdotool, xclip (the program's Copy, read back) and ImageMagick's import.
windows_cross_packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev xz-utils perl
    libz-mingw-w64-dev nsis unzip file wine wine64 fonts-wine xvfb x11-utils xdotool imagemagick openbox xclip
)

# tools/render-art: the images made from packaging/art and packaging/icons.
art_packages=(librsvg2-bin imagemagick)

# tools/proxy-check: squid (plain, Basic, Negotiate, over TLS; squid-openssl, which reads TLS, is
# downloaded and unpacked by the script itself, as installing it would replace squid), tinyproxy,
# a Kerberos KDC with its admin and user tools, and openssl for the company's CA.
proxy_check_packages=(squid tinyproxy krb5-kdc krb5-admin-server krb5-user openssl)
