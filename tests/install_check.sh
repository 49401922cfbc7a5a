#!/bin/sh
# Installs a build into a temporary prefix and starts the installed app
# offscreen: it must find its libraries and its theme collection in
# share/stemdesk.
#   install_check.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/share/stemdesk/themes.json" || { echo "themes.json not installed into share/stemdesk"; exit 1; }
mkdir "$work/home"
out=$(HOME="$work/home" QT_QPA_PLATFORM=offscreen STEMDESK_QUIT_AFTER_SHOW=1 "$work/prefix/bin/stemdesk")
case "$out" in
*"Theme collection not found"*) echo "the installed stemdesk did not find its themes: $out"; exit 1 ;;
esac
"$work/prefix/bin/stemdesk-cli" --help >/dev/null || { echo "the installed stemdesk-cli does not start"; exit 1; }
echo "installed stemdesk found $work/prefix/share/stemdesk/themes.json"
