#!/bin/sh
# Installs the build into a fresh prefix and checks the layout a desktop expects, then
# validates the desktop entry and the AppStream metadata with their reference tools.
# Usage: install_layout.sh BUILD_DIR APP_ID VERSION
set -eu
build=$1 app_id=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install layout: $*" >&2; exit 1; }
[ -x "$prefix/lib/corvane-vault/corvane-vault" ] || fail "no program in lib/corvane-vault"
[ "$(cat "$prefix/lib/corvane-vault/version")" = "$version" ] || fail "version file does not say $version"
[ "$(readlink "$prefix/bin/corvane-vault")" = "../lib/corvane-vault/corvane-vault" ] || fail "bin/corvane-vault is not the relative link"
[ "$("$prefix/bin/corvane-vault" --version)" = "Corvane Vault $version" ] || fail "the linked program does not answer --version"
"$prefix/bin/corvane-vault" --help | grep -q '^Usage: corvane-vault ' || fail "the program prints no usage for --help"
for size in 32x32 128x128 256x256; do
  [ -f "$prefix/share/icons/hicolor/$size/apps/$app_id.png" ] || fail "no $size icon"
  # The window icon inside the program's folder, which an update replaces as a whole.
  [ -f "$prefix/lib/corvane-vault/icons/$size.png" ] || fail "no $size window icon in lib/corvane-vault/icons"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
entry="$prefix/share/applications/$app_id.desktop"
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
desktop-file-validate "$entry"
appstreamcli validate --no-net "$metainfo"
grep -q '^Name\[fr\]=' "$entry" && grep -q '^Comment\[fr\]=' "$entry" || fail "the desktop entry has no French name and comment"
grep -q '^Categories=.*Security;' "$entry" || fail "the desktop entry is not in the Security category"
grep -q '<summary xml:lang="fr">' "$metainfo" && grep -q '<p xml:lang="fr">' "$metainfo" || fail "the AppStream metadata has no French"
echo "install layout: ok"
