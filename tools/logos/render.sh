#!/bin/sh
# Renders the three embedded logo pictures (768 x 188, 8-bit RGBA) from the vector shapes below and
# writes their metadata beside them. Run by hand when the logo changes; the pictures are committed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../web/src/printing/logos"
mkdir -p "$out"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
# The mark: a rounded square with a Q cut through it; the word beside it.
mark='roundrectangle 12,26 148,162 30,30'
hole='circle 80,94 80,54 polygon 96,106 134,150 110,150 82,118'
inner='circle 80,94 80,72'
word="text 172,128 'Quolvane'"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
render() { # name colour
  convert -size 768x188 xc:none -fill "$2" -draw "$mark" "$work/mark.png"
  convert -size 768x188 xc:none -fill black -draw "$hole" "$work/hole.png"
  convert -size 768x188 xc:none -fill black -draw "$inner" "$work/inner.png"
  convert "$work/hole.png" "$work/inner.png" -compose DstOut -composite "$work/ring.png"
  convert "$work/mark.png" "$work/ring.png" -compose DstOut -composite \
    -fill "$2" -font "$font" -pointsize 104 -draw "$word" \
    -define png:color-type=6 -define png:bit-depth=8 -strip "$out/$1.png"
}
render ink '#1B1785'
render white '#FFFFFF'
render thermal '#000000'
{
  printf '{\n  "source": "tools/logos/render.sh",\n  "sourceSha256": "%s",\n' "$(sha256sum "$0" | cut -d' ' -f1)"
  first=1
  for name in ink white thermal; do
    [ $first = 1 ] || printf ',\n'
    first=0
    opaque=$(convert "$out/$name.png" -alpha extract -threshold 0 -format '%[fx:round(mean*w*h)]' info:)
    colour=$(convert "$out/$name.png" -alpha off -format '%[pixel:p{16,94}]' info:)
    printf '  "%s": { "file": "%s.png", "sha256": "%s", "opaquePixels": %s, "colour": "%s" }' \
      "$name" "$name" "$(sha256sum "$out/$name.png" | cut -d' ' -f1)" "$opaque" "$colour"
  done
  printf '\n}\n'
} > "$out/logos.json"
