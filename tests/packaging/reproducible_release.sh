#!/bin/sh
# Runs scripts/release twice on this checkout, in different build and output folders and at
# different times, and checks that the two archives are the same bytes (signatures differ by design).
# Usage: reproducible_release.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null </dev/null
for run in one two; do
  "$src/scripts/release" --secret-key "$work/key.sec" --public-key "$work/key.pub" --out "$work/out-$run" \
    --url-base https://vault.example.com/desktop --build-dir "$work/build-$run" -- \
    -DCV_SERVICE_ORIGIN=https://vault.example.com >/dev/null
  sleep 2
done
set -- "$work"/out-one/*.tar.gz
[ -f "$1" ] || { echo "reproducible release: no archive" >&2; exit 1; }
name=$(basename "$1")
if ! cmp "$work/out-one/$name" "$work/out-two/$name"; then
  echo "reproducible release: the two archives of $name differ" >&2
  exit 1
fi
echo "reproducible release: ok ($name, $(sha256sum < "$1" | cut -c1-16))"
