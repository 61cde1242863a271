#!/usr/bin/env bash
# Cross-builds both programs for Windows and makes the folder to ship, then its zip:
#   dist/tandemir-VERSION-windows-x86_64/  and  dist/tandemir-VERSION-windows-x86_64.zip
# The folder runs as it is, on Windows or under wine: the programs, the DLLs of Qt and of the
# compiler's runtime, Qt's plugins, and Qt's Russian strings in translations/; and README.txt,
# LICENSE.txt and, in licenses/, the licences and notices of the libraries shipped (taken from
# Debian's packages of the same sources: their copyright files and common licences).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/windows.sh"

install_windows_packages
qt=$(windows_qt_prefix)
configure_windows_build "$qt" tandemir tandemir-cli

version=$(sed -n 's/^project(Tandemir VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
name=tandemir-$version-windows-x86_64
folder=$ROOT/dist/$name
rm -rf "$folder" "$folder.zip"
mkdir -p "$folder"/{platforms,styles,imageformats,iconengines,translations}

cp "$WIN_BUILD_DIR/tandemir.exe" "$WIN_BUILD_DIR/tandemir-cli.exe" "$folder/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt/bin/$dll.dll" "$folder/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$folder/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$folder/styles/"
cp "$qt/plugins/imageformats/qico.dll" "$folder/imageformats/"
# The SVG module draws the icons; a Qt built from Debian's source alone has none.
if [ -f "$qt/bin/Qt6Svg.dll" ]; then
  cp "$qt/bin/Qt6Svg.dll" "$folder/"
  cp "$qt/plugins/imageformats/qsvg.dll" "$folder/imageformats/"
  cp "$qt/plugins/iconengines/qsvgicon.dll" "$folder/iconengines/"
else
  echo "package-windows.sh: this Qt has no SVG module; the window's icons will not show" >&2
fi
cp /usr/lib/gcc/x86_64-w64-mingw32/12-posix/{libgcc_s_seh-1,libstdc++-6}.dll \
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$folder/"
cp /usr/share/qt6/translations/qtbase_ru.qm "$folder/translations/"
find "$folder" -name '*.exe' -o -name '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded

# Text for Windows: CRLF line ends.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
qt_base_version=$(dpkg-query -W -f='${Version}' libqt6core6)
sed -e "s/@VERSION@/$version/" -e "s/@QT_BASE_VERSION@/$qt_base_version/" \
  "$ROOT/packaging/windows/README.txt" | sed 's/$/\r/' >"$folder/README.txt"
# The MIT text of the Debian copyright file, unindented, under the copyright line.
{
  sed -n 's/^Copyright: /Copyright (c) /p' "$ROOT/packaging/debian/copyright" | head -1
  echo
  sed -n '/^License: MIT$/,$p' "$ROOT/packaging/debian/copyright" | sed -n '/^ /,$p' |
    sed -e 's/^ \.$//' -e 's/^ //'
} | sed 's/$/\r/' >"$folder/LICENSE.txt"
mkdir -p "$folder/licenses"
crlf /usr/share/common-licenses/LGPL-3 "$folder/licenses/LGPL-3.txt"
crlf /usr/share/common-licenses/GPL-3 "$folder/licenses/GPL-3.txt"
crlf /usr/share/doc/libqt6core6/copyright "$folder/licenses/Qt-qtbase-copyright.txt"
if [ -f "$folder/Qt6Svg.dll" ]; then
  crlf /usr/share/doc/libqt6svg6/copyright "$folder/licenses/Qt-qtsvg-copyright.txt"
fi
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$folder/licenses/GCC-runtime-copyright.txt"
crlf /usr/share/doc/mingw-w64-x86-64-dev/copyright \
  "$folder/licenses/MinGW-w64-winpthreads-copyright.txt"

(cd "$ROOT/dist" && zip -qr9 "$name.zip" "$name")
echo "$folder.zip ($(du -h "$folder.zip" | cut -f1))"
