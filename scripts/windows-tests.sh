#!/bin/bash
# Builds Quorvex.exe for 64-bit Windows with MinGW-w64 and runs the whole
# test suite on it under Wine, in a Wine prefix inside the build folder.
# One wineserver is kept running for the whole run: starting one for each
# test would cost seconds apiece.
set -euo pipefail
cd "$(dirname "$0")/.."

export WINEDEBUG=-all
# No .NET or HTML engine in the prefix: nothing here needs them, and their
# installers would ask for a download.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$PWD/build/windows/wineprefix
mkdir -p "$WINEPREFIX"

wineserver -p
trap 'wineserver -k || true' EXIT
wineboot -u > /dev/null 2>&1 || true

cmake --workflow --preset windows
