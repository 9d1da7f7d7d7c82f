#!/usr/bin/env bash
# Runs the user's guide's unpacking steps on Linux, as pasted, twice in a row, on a
# packet zip made here (the sample packet, its control files, and stale,
# doubled, torn and oddly spelled index files), and checks that the packet then holds
# exactly a clean rebuild's index files and its other files unchanged.
#   tools/everyday-check.sh VORNDAL MKPACKET
set -euo pipefail
cd "$(dirname "$0")/.."
vorndal=$(realpath "$1")
mkpacket=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lines=$(awk '/^On Linux, with `unzip` and `zip`:/ { on = 1; next }
             on && /^```$/ { if (++fence == 2) exit; next }
             on && fence == 1 { print }' docs/guide.md)
[ -n "$lines" ] || { echo "no unpacking block in docs/guide.md"; exit 1; }

mkdir -p "$work/bin" "$work/home/mail" "$work/packet" "$work/clean"
ln -s "$vorndal" "$work/bin/vorndal"
(cd "$work/packet" &&
  "$mkpacket" sample . &&
  printf 'welcome\r\n' > WELCOME &&
  cp MESSAGES.DAT CONTROL.DAT TOREADER.EXT WELCOME "$work/clean/" &&
  (cd "$work/clean" && "$vorndal" >/dev/null) &&
  "$vorndal" >/dev/null &&
  for f in *.NDX; do cat "$f" "$f" > "$f.2" && mv "$f.2" "$f"; done &&  # doubled
  printf '\0\0\0' > 042.ndx && printf '\1\2\3\4\5' > 0099.NDX &&
  zip -q "$work/home/mail/MYBBS.QWK" *)

for round in 1 2; do
  (export HOME="$work/home" PATH="$work/bin:$PATH"; cd "$work/home" && bash -e -c "$lines" >/dev/null) ||
    { echo "round $round: the everyday use failed"; exit 1; }
  [ -f "$work/home/mail/MYBBS.QWK" ] && [ ! -e "$work/home/mail/MYBBS.tmp" ] && [ ! -e "$work/home/mail/MYBBS.new" ] ||
    { echo "round $round: the packet or the scratch files are not as they should be"; ls -la "$work/home/mail"; exit 1; }
  rm -rf "$work/got" && mkdir "$work/got" && (cd "$work/got" && unzip -q "$work/home/mail/MYBBS.QWK")
  diff -r "$work/clean" "$work/got" || { echo "round $round: the packet differs from a clean rebuild"; exit 1; }
done
echo "everyday use: twice in a row, the packet holds a clean rebuild's files"
