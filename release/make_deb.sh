#!/usr/bin/env bash
# Builds the Debian package orvik-helper_VERSION_amd64.deb with debhelper from the Linux
# release's layout (what `cmake --install` of a Linux tree lays out): its stripped helper
# and helperctl into /usr/libexec/orvik, the two units (written by the tree's
# helper_unit_files for that path) into /lib/systemd/system, the socket enabled at
# installation, both restarted on upgrade, the key removed on purge (release/debian/).
# Then lintian checks the package; its tags are printed, and any error fails the build.
#
# Usage: release/make_deb.sh --stage DIR --unit-files EXE --version X.Y.Z --epoch SECONDS
#                            --out DIR [--work DIR]
# Exit status: 0 built (the path of the package is the last line); 2 usage or build failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
die() { echo "make_deb: $*" >&2; exit 2; }
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

stage="" unit_files="" version="" epoch="" out="" work=""
while [ $# -gt 0 ]; do
  case $1 in
    --stage) stage=${2:?--stage needs a folder}; shift 2 ;;
    --unit-files) unit_files=${2:?--unit-files needs a program}; shift 2 ;;
    --version) version=${2:?--version needs a value}; shift 2 ;;
    --epoch) epoch=${2:?--epoch needs a value}; shift 2 ;;
    --out) out=${2:?--out needs a folder}; shift 2 ;;
    --work) work=${2:?--work needs a folder}; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) die "unknown argument $1 (--help shows the usage)" ;;
  esac
done
[ -n "$stage" ] && [ -n "$unit_files" ] && [ -n "$version" ] && [ -n "$epoch" ] && [ -n "$out" ] ||
  die "--stage, --unit-files, --version, --epoch and --out are all needed"
[ -x "$stage/helper" ] && [ -x "$stage/helperctl" ] || die "no helper and helperctl in $stage"
[[ $version =~ ^[0-9][0-9A-Za-z.+~]*$ ]] || die "--version $version is not a Debian version"
for tool in dpkg-buildpackage dh lintian fakeroot; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup installs it)"
done

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-deb.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
src="$work/orvik-helper-$version"
rm -rf "$src"
mkdir -p "$src/programs" "$work/units"
cp -r "$here/debian" "$src/debian"
cp "$stage/helper" "$stage/helperctl" "$src/programs/"
"$unit_files" "$work/units" /usr/libexec/orvik/helper --with-key || die "helper_unit_files failed"
cp "$work/units/orvik-helper.socket" "$src/debian/orvik-helper.socket"
cp "$work/units/orvik-helper.service" "$src/debian/orvik-helper.service"
cp "$stage/LICENSE" "$src/LICENSE"

# The copyright file in Debian's machine-readable form, the licence's text indented.
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: orvik-helper\n\nFiles: *\nCopyright: %s\nLicense: Expat\n' \
    "$(sed -n 's/^Copyright (c) //p' "$stage/LICENSE" | head -n 1)"
  sed -n '/^Permission/,$p' "$stage/LICENSE" | sed 's/^$/./; s/^/ /'
} >"$src/debian/copyright"
date=$(date -u -R -d "@$epoch")
printf 'orvik-helper (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' "$version" "$version" \
  "$(sed -n 's/^Maintainer: //p' "$src/debian/control")" "$date" >"$src/debian/changelog"

log="$work/build.log"
if ! (cd "$src" && SOURCE_DATE_EPOCH=$epoch dpkg-buildpackage -b -uc -us --no-check-builddeps) >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  die "dpkg-buildpackage failed (log: $log)"
fi
deb="orvik-helper_${version}_amd64.deb"
[ -f "$work/$deb" ] || die "dpkg-buildpackage made no $deb"
mv "$work/$deb" "$out/$deb"

# lintian's word on the package: every tag it gives is printed; an error fails.
lintian --no-tag-display-limit --fail-on error "$out/$deb" >"$work/lintian.txt" 2>&1 || {
  cat "$work/lintian.txt" >&2
  die "lintian found errors in $deb"
}
sed 's/^/lintian: /' "$work/lintian.txt"
echo "$out/$deb"
