#!/bin/sh
# Writes every image of one texture as <name>_<index>.tga beside it. The
# output name is fixed, so each run's file is renamed, but only after the
# run ended with status 0 and its last line says the image was saved: a
# partial file from a failed run is never taken for an image. Ends with a
# nonzero status when any index failed. <name>.tga itself is removed.
texture=$1
base=${texture%.*}
failed=0
for i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do
  rm -f "$base.tga"
  if listing=$(Quorvex "$texture" "$i"); then
    case $listing in
      *"Saving the image at index $i") mv "$base.tga" "${base}_$i.tga" ;;
    esac
  else
    failed=1
  fi
done
rm -f "$base.tga"
[ "$failed" = 0 ]
