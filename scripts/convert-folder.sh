#!/bin/sh
# Converts every texture under SOURCE (default: textures), eight at a time.
# Without DESTINATION each texture's TGA and log land beside it; with one,
# SOURCE's folders are mirrored there and everything lands in the mirror,
# nothing inside SOURCE. Prints "failed: <name>" for each texture that
# failed and for a folder walk that could not read everything, and ends
# with a nonzero status when anything failed.
source=${1:-textures}
destination=$2
# A name that starts with "-" would be read as an option.
case $source in -*) source=./$source ;; esac
case $destination in -*) destination=./$destination ;; esac
list=$(mktemp) || exit 1
trap 'rm -f "$list"' EXIT
status=0
find "$source" -iname '*.m32' -print0 > "$list" || { echo "failed: the walk of $source"; status=1; }
export source destination
xargs -0 -n 1 -P 8 sh -c '
  [ "$#" = 0 ] && exit 0
  if [ -z "$destination" ]; then
    Quorvex -- "$1" > "${1%.*}.log" 2>&1 || { echo "failed: $1"; exit 1; }
  else
    rest=${1#"$source"}
    folder=$destination/${rest#/}
    folder=${folder%/*}
    name=${1##*/}
    mkdir -p "$folder" &&
      Quorvex -o "$folder/" -- "$1" > "$folder/${name%.*}.log" 2>&1 || { echo "failed: $1"; exit 1; }
  fi' sh < "$list" || status=1
exit "$status"
