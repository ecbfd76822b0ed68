#!/usr/bin/env bash
# The shipped program made ready for the 32-bit guest's test "shipped_program":
#   tests/shipped.sh <dist/QVR482TN.exe> <qvrpack> <folder>
# puts a byte-identical copy into <folder>/QVR482TN.exe and a copy signed with a throwaway
# certificate into <folder>/signed/QVR482TN.exe (checked here: it verifies, its package reads).
set -euo pipefail
program=$1 qvrpack=$2 folder=$3
[ -f "$program" ] || { echo "shipped: $program is missing: scripts/release makes it" >&2; exit 1; }
rm -rf "$folder"
mkdir -p "$folder"
cp "$program" "$folder/QVR482TN.exe"
bash "$(dirname "$0")/signing.sh" sign-and-check "$qvrpack" "$program" "$folder/signed"
echo "shipped program $(sha256sum <"$program" | cut -c1-16)…, $(stat -c %s "$program") bytes, ready in $folder"
