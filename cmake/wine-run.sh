#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of the build's own, with
# Wine's own chatter off.
set -e
: "${WINEPREFIX:=${DORNA_WINEPREFIX:-${TMPDIR:-/tmp}/dorna-wine-$(id -u)}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -d "$WINEPREFIX" ]; then
  # One first start sets the prefix up; racing starts would each try.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true
  flock -u 9
fi
exec wine "$@"
