# Sourced by ./test and ./run: installs the Debian/Ubuntu packages the build needs, when missing.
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
    libsimdjson-dev libcpp-httplib-dev libssl-dev zlib1g-dev
)

# The sanitizer build and the fuzz targets (clang's libFuzzer runtime).
check_packages=(clang libclang-rt-14-dev)
