#!/usr/bin/env bash
# wine-run.sh STATE_DIR PROGRAM [ARGS...]: runs a Windows program under wine
# in the prefix the wine.prefix test made, headless, and exits with the
# program's status. Wine's helper processes keep the standard streams they
# inherit open for seconds after the program ends, which would hold ctest up:
# the program writes to files, shown once it is done.
set -u
state=$1
shift
prefix=$(cat "$state/prefix" 2>/dev/null) || {
  echo "wine-run: no wine prefix; the wine.prefix test makes it" >&2
  exit 1
}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
out=$(mktemp "$state/out.XXXXXX")
err=$(mktemp "$state/err.XXXXXX")
wine "$@" >"$out" 2>"$err" </dev/null
rc=$?
tr -d '\r' <"$out"
tr -d '\r' <"$err" >&2
rm -f "$out" "$err"
exit $rc
