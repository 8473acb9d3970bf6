#!/usr/bin/env bash
# ./run without a display says so and stops before it installs or builds anything; an unknown
# argument gets the usage. cmake, apt-get, sudo and dpkg-query are stand-ins here that note being
# called, so that a ./run that went on would neither build nor install.
#   run_script_test.sh SOURCE_DIR
set -u
source_dir=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
for tool in cmake apt-get sudo dpkg-query; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/called"\nexit 1\n' "$tool" "$stubs" > "$stubs/$tool"
    chmod +x "$stubs/$tool"
done
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$stubs:$PATH" "$source_dir/run" 2>&1)
rc=$?
[ "$rc" -eq 1 ] || fail "./run without a display ended with $rc, not 1: $output"
grep -q "there is no display" <<<"$output" || fail "./run without a display did not say so: $output"
grep -q "cmake --build --preset demo" <<<"$output" || fail "./run without a display gave no way to build: $output"
[ ! -e "$stubs/called" ] || fail "./run without a display went on to: $(cat "$stubs/called")"

output=$(PATH="$stubs:$PATH" "$source_dir/run" light 2>&1)
rc=$?
[ "$rc" -eq 2 ] || fail "./run light ended with $rc, not 2: $output"
grep -q "./run dark" <<<"$output" || fail "./run light gave no usage: $output"
[ ! -e "$stubs/called" ] || fail "./run light went on to: $(cat "$stubs/called")"
echo "PASS"
