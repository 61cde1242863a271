#!/usr/bin/env bash
# Renders the application mark into the PNG sizes that are installed beside the SVG
# (packaging/icons/SIZE/io.github.tandemir.Tandemir.png). Run by hand after changing the SVG,
# then commit the PNGs: the build itself needs no SVG renderer. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ID=io.github.tandemir.Tandemir
for size in 16 32 48 64 128 256; do
  mkdir -p "$size"
  rsvg-convert -w "$size" -h "$size" "$ID.svg" -o "$size/$ID.png"
done
