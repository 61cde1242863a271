#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks what lands there: exactly the files
# listed below, a desktop entry and metainfo their validators accept, manual pages groff reads
# without a warning that name every command, programs that run from the prefix, and systemd
# units that systemd-analyze accepts.
#   install_test.sh BUILD_DIR VERSION BINDIR (BINDIR: where the build's prefix puts the programs)
set -euo pipefail
BUILD=$1
VERSION=$2
BINDIR=$3
ID=io.github.tandemir.Tandemir
SCRATCH=$(mktemp -d /tmp/tandemir-install.XXXX)
trap 'rm -rf "$SCRATCH"' EXIT
PREFIX=$SCRATCH/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cmake --install "$BUILD" --prefix "$PREFIX" >"$SCRATCH/install.log"

expected=(
  bin/tandemir
  bin/tandemir-cli
  share/applications/$ID.desktop
  share/bash-completion/completions/tandemir-cli
  share/doc/tandemir/changelog.Debian.gz
  share/doc/tandemir/copyright
  share/doc/tandemir/examples/tandemir-sync@.service
  share/doc/tandemir/examples/tandemir-sync@.timer
  share/doc/tandemir/examples/tandemir-notify@.service
  share/doc/tandemir/examples/tandemir.crontab
  share/doc/tandemir/log-page.png
  share/icons/hicolor/128x128/apps/$ID.png
  share/icons/hicolor/16x16/apps/$ID.png
  share/icons/hicolor/256x256/apps/$ID.png
  share/icons/hicolor/32x32/apps/$ID.png
  share/icons/hicolor/48x48/apps/$ID.png
  share/icons/hicolor/64x64/apps/$ID.png
  share/icons/hicolor/scalable/apps/$ID.svg
  share/man/man1/tandemir-cli.1.gz
  share/man/man1/tandemir.1.gz
  share/metainfo/$ID.metainfo.xml
)
if ! diff -u <(printf '%s\n' "${expected[@]}" | LC_ALL=C sort) \
    <(cd "$PREFIX" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort); then
  fail "the installed files (- expected, + installed)"
fi
for f in bin/tandemir bin/tandemir-cli; do
  [ -x "$PREFIX/$f" ] || fail "$f is not executable"
done

# The programs run from the prefix, and say the project's version.
[ "$("$PREFIX/bin/tandemir-cli" --version)" = "tandemir-cli $VERSION" ] ||
  fail "tandemir-cli --version"
[ "$("$PREFIX/bin/tandemir" --version)" = "tandemir $VERSION" ] || fail "tandemir --version"

# Each PNG has the size its folder names.
for size in 16 32 48 64 128 256; do
  png=$PREFIX/share/icons/hicolor/${size}x${size}/apps/$ID.png
  # Width and height are the two big-endian words at bytes 16 to 23 of the IHDR chunk.
  got=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$got" = "${size}x${size}" ] || fail "$png is $got"
done

desktop-file-validate "$PREFIX/share/applications/$ID.desktop" || fail "desktop-file-validate"
grep -qx "Icon=$ID" "$PREFIX/share/applications/$ID.desktop" || fail "the entry's Icon is not $ID"
appstreamcli validate --no-net --explain "$PREFIX/share/metainfo/$ID.metainfo.xml" ||
  fail "appstreamcli validate"
# The newest release the metainfo names is this version.
grep -o '<release version="[^"]*"' "$PREFIX/share/metainfo/$ID.metainfo.xml" | head -n 1 |
  grep -qx "<release version=\"$VERSION\"" || fail "the metainfo's newest release is not $VERSION"

for page in tandemir tandemir-cli; do
  gz=$PREFIX/share/man/man1/$page.1.gz
  warnings=$(zcat "$gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1) || fail "groff $page.1"
  [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=100 man -l "$gz" 2>"$SCRATCH/man.err") || fail "man -l $page.1"
  [ ! -s "$SCRATCH/man.err" ] || fail "man -l $page.1: $(cat "$SCRATCH/man.err")"
  grep -q "Tandemir $VERSION" <<<"$text" || fail "$page.1 does not name version $VERSION"
  printf '%s\n' "$text" >"$SCRATCH/$page.txt"
done
# Every command the console's usage lists has its place in the manual page and the completion.
commands=$("$PREFIX/bin/tandemir-cli" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "no command found in tandemir-cli --help"
completion=$PREFIX/share/bash-completion/completions/tandemir-cli
for command in $commands; do
  grep -Eq "^ {7}$command( |$)" "$SCRATCH/tandemir-cli.txt" ||
    fail "tandemir-cli.1 does not describe '$command'"
  grep -Eq "^ *local commands='([a-z-]+ )*$command( [a-z-]+)*'" "$completion" ||
    fail "the completion does not offer '$command'"
done
bash -n "$completion" || fail "bash -n on the completion"

# The units, with the installed program in ExecStart; manual pages are not looked up.
examples=$PREFIX/share/doc/tandemir/examples
grep -q "^ExecStart=$BINDIR/tandemir-cli sync " "$examples/tandemir-sync@.service" ||
  fail "ExecStart does not run $BINDIR/tandemir-cli"
if command -v systemd-analyze >/dev/null; then
  units=$SCRATCH/units
  mkdir "$units"
  sed "s|^ExecStart=[^ ]*|ExecStart=$PREFIX/bin/tandemir-cli|" "$examples/tandemir-sync@.service" \
    >"$units/tandemir-sync@.service"
  cp "$examples/tandemir-sync@.timer" "$examples/tandemir-notify@.service" "$units/"
  (cd "$units" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no \
    "./tandemir-sync@Docs.service" "./tandemir-sync@Docs.timer" \
    "./tandemir-notify@tandemir-sync@Docs.service") >"$SCRATCH/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$SCRATCH/verify.log")"
  [ ! -s "$SCRATCH/verify.log" ] || fail "systemd-analyze verify: $(cat "$SCRATCH/verify.log")"
else
  echo "systemd-analyze is missing: the units were not verified" >&2
fi
grep -Eq '^[0-9*]+ [0-9*]+ \* \* \* /.*/tandemir-cli sync ' "$examples/tandemir.crontab" ||
  fail "the crontab example has no sync line"
grep -q '^MAILTO=' "$examples/tandemir.crontab" || fail "the crontab example sets no MAILTO"
grep -q '^OnFailure=tandemir-notify@%N.service' "$examples/tandemir-sync@.service" ||
  fail "the sync unit names no OnFailure unit"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "every installed file checked"
