#!/usr/bin/env bash
# Lays out what the installer holds and builds it with wixl:
#   make-msi.sh STAGE PRODUCT.wxs ICON OUTPUT.msi PROGRAMS... -- QT_ROOT -- RUNTIME_DLLS...
# STAGE is made anew: the programs (stripped), Qt's libraries and the plugins the program loads (the windows platform,
# the native style, the schannel TLS backend, the icon reader), the MinGW runtime.
set -euo pipefail
stage=$1 product=$2 icon=$3 output=$4
shift 4
programs=()
while [ "$1" != "--" ]; do programs+=("$1"); shift; done
shift
qt=$1
shift 2
runtime=("$@")

rm -rf "$stage"
mkdir -p "$stage"/platforms "$stage"/styles "$stage"/tls "$stage"/imageformats
for p in "${programs[@]}"; do
    x86_64-w64-mingw32-strip -o "$stage/$(basename "$p")" "$p"
done
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Network; do cp "$qt/bin/$dll.dll" "$stage/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp "$qt/plugins/tls/qschannelbackend.dll" "$stage/tls/"
cp "$qt/plugins/imageformats/qico.dll" "$stage/imageformats/"
cp "${runtime[@]}" "$stage/"

# wixl finds the icon beside the product's source.
work=$(dirname "$product")
cp "$icon" "$work/Pennadex.ico"
(cd "$stage" && find . -type f | sed 's|^\./||' | sort) \
    | wixl-heat -p "" --component-group ProgramFiles --var var.SourceDir --directory-ref INSTALLDIR --win64 \
        > "$work/ProgramFiles.wxs"
cd "$work"
# wixl finds nothing by an absolute path.
wixl --arch x64 -D SourceDir="$(realpath --relative-to=. "$stage")" -D Win64=yes -o "$output" "$(basename "$product")" ProgramFiles.wxs
