#!/usr/bin/env bash
# wine-prefix.sh STATE_DIR create|remove: the wine prefix the Windows tests of
# one build share, in a temporary folder. remove stops its wineserver, so
# nothing is left running, and deletes it.
set -eu
state=$1
mkdir -p "$state"
remove() {
  if [ -f "$state/prefix" ]; then
    prefix=$(cat "$state/prefix")
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
    case $prefix in */pelko-wine.*) rm -rf "$prefix" ;; esac
    rm -f "$state/prefix"
  fi
}
case ${2:-} in
create)
  remove
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/pelko-wine.XXXXXX")
  echo "$prefix" >"$state/prefix"
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if ! wineboot --init >"$state/wineboot.log" 2>&1 </dev/null; then
    cat "$state/wineboot.log"
    echo "wine-prefix: wineboot failed in $prefix" >&2
    exit 1
  fi
  echo "wine prefix $prefix"
  ;;
remove) remove ;;
*)
  echo "usage: wine-prefix.sh STATE_DIR create|remove" >&2
  exit 2
  ;;
esac
