#!/usr/bin/env bash
# Packs the stand-in for its users, from a gathered dist folder:
#   DIST/gaugehost-<version>-windows.zip  one folder gaugehost-<version>-windows/
#       holding gaugehost.exe, serve.cmd, README.txt, LICENSE.txt and Gauges\
#       with the nine modules
#   DIST/gaugehost_<version>_<arch>.deb  /usr/bin/gaugehost, its man page made
#       from its --help (help2man), the documents in /usr/share/doc/gaugehost;
#       Depends names the Debian packages of the libraries it links, as
#       dpkg-shlibdeps reads them from the program
# Both carry the file times of SOURCE_DATE_EPOCH (as package.sh's archive),
# so the same inputs give the same bytes.
#   scripts/package-stand-in.sh [DIST]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fail() {
  echo "package-stand-in.sh: $1" >&2
  exit 2
}
[ "$#" -le 1 ] || fail "usage: scripts/package-stand-in.sh [DIST]"
dist_arg="${1:-$root/dist}"
[ -d "$dist_arg" ] || fail "no folder $dist_arg"
dist="$(cd -- "$dist_arg" && pwd)"

windows_texts=("$dist"/release/gaugehost-*-windows)
debian_texts=("$dist"/release/gaugehost-*-debian)
[ -d "${windows_texts[0]}" ] && [ -f "${debian_texts[0]}/control" ] ||
  fail "no stand-in texts in $dist/release (gaugehost-<version>-windows, gaugehost-<version>-debian)"
version="$(sed -n 's/^Version: //p' "${debian_texts[0]}/control")"
for part in "$dist"/host/gaugehost "$dist"/host/gaugehost.exe "$dist"/gauges/*.gau; do
  [ -f "$part" ] || fail "no $part: gather the trees first (make-dist.sh)"
done
# shellcheck source=scripts/source-date-epoch.sh
source "$root/scripts/source-date-epoch.sh"
source_date_epoch "$root"

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
# A package made in the stage takes its place whole: copied beside it under
# a temporary name, then renamed over it (never through a link there).
place() {
  local part
  part="$(mktemp "$2.part.XXXXXX")"
  cp "$1" "$part" && chmod 644 "$part" && mv -f -T "$part" "$2" || { rm -f "$part"; fail "cannot write $2"; }
}
# Fixed modes and times, so that only the contents make the bytes.
settle() {
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
  [ "$#" -gt 1 ] && chmod 755 "${@:2}"
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# ---- The Windows zip -----------------------------------------------------------
# A simmer unpacks it anywhere and double-clicks serve.cmd: the modules lie
# in Gauges\ beside the program, as in the release archive.
name="$(basename "${windows_texts[0]}")"
top="$stage/windows/$name"
mkdir -p "$top/Gauges"
cp "$dist"/host/gaugehost.exe "${windows_texts[0]}"/* "$top/"
cp "$dist"/gauges/*.gau "$top/Gauges/"
settle "$stage/windows" "$top/gaugehost.exe" "$top/serve.cmd"
(cd "$stage/windows" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$stage/$name.zip" -@)

# ---- The Debian package --------------------------------------------------------
package="$stage/debian/gaugehost"
doc="$package/usr/share/doc/gaugehost"
mkdir -p "$package/DEBIAN" "$package/usr/bin" "$package/usr/share/man/man1" "$doc/docs/flights"
cp "$dist"/host/gaugehost "$package/usr/bin/"
# The documents, laid out as in the checkout, so that the README's links hold.
cp "$root"/README.md "$doc/"
cp "$root"/docs/*.md "$root"/docs/*.png "$doc/docs/"
cp "$root"/docs/flights/* "$doc/docs/flights/"
{
  echo "The Korvan panel gauges: the host stand-in, gaugehost."
  echo
  echo "The sources are under the MIT licence, below. This program as built links"
  echo "Debian's unicorn library (libunicorn, GPL-2.0) for its emulator, so the"
  echo "program is under the GPL-2.0: /usr/share/common-licenses/GPL-2."
  echo
  cat "$root"/LICENSE
} >"$doc/copyright"
# The man page: the program's own --help, its name line the help's first,
# and each command's --help after it, as the program prints it.
program="$package/usr/bin/gaugehost"
summary="$("$program" --help | sed -n '1s/^[^:]*: //p' | sed 's/\.$//')"
{
  echo "[COMMANDS IN FULL]"
  for command in $("$program" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z]\+\) .*/\1/p'); do
    echo ".SS \"gaugehost $command\""
    echo ".nf"
    "$program" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"
    echo ".fi"
  done
} >"$stage/commands.h2m"
help2man --no-info --no-discard-stderr --section 1 --name "$summary" --version-string "$version" \
  --include "$stage/commands.h2m" --output "$stage/gaugehost.1" "$program"
gzip -9n <"$stage/gaugehost.1" >"$package/usr/share/man/man1/gaugehost.1.gz"
# Depends: the packages of the libraries the program links, with the
# versions their symbols need, as dpkg-shlibdeps reads them.
mkdir -p "$stage/debian/debian"
printf 'Source: gaugehost\n\nPackage: gaugehost\nArchitecture: any\n' >"$stage/debian/debian/control"
depends="$(cd "$stage/debian" && dpkg-shlibdeps -O -e gaugehost/usr/bin/gaugehost 2>"$stage/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p')" || { cat "$stage/shlibdeps.log" >&2; fail "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies of gaugehost"
architecture="$(dpkg --print-architecture)"
{
  cat "${debian_texts[0]}/control"
  echo "Architecture: $architecture"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$package" | cut -f1)"
  echo "Depends: $depends"
} >"$package/DEBIAN/control"
settle "$package" "$package/usr/bin/gaugehost"
deb="gaugehost_${version}_${architecture}.deb"
dpkg-deb --root-owner-group -Zxz --build "$package" "$stage/$deb" >/dev/null

place "$stage/$name.zip" "$dist/$name.zip"
place "$stage/$deb" "$dist/$deb"
echo "$dist/$name.zip"
echo "$dist/$deb"
