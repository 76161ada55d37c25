#!/bin/sh
# Converts every texture under a folder (default: textures), eight at a time,
# with one log per texture beside it. Prints "failed: <name>" for each one
# that failed, and ends with a nonzero status when any did.
folder=${1:-textures}
find "$folder" -iname '*.m32' -print0 |
  xargs -0 -P 8 -I{} sh -c 'Quorvex "$1" > "${1%.*}.log" 2>&1 || { echo "failed: $1"; exit 1; }' sh {}
