#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of the build's own, with
# Wine's own chatter off.
#
# The first start sets the prefix up.  Test programs may start in parallel
# and in a bare environment (CI: root, no stdin, perhaps no HOME), so the
# set-up runs once, under a lock, and the prefix counts as ready only when
# a marker says the set-up finished; every other start waits for it.
set -eu
: "${WINEPREFIX:=${DORNA_WINEPREFIX:-${TMPDIR:-/tmp}/dorna-wine-$(id -u)}}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${HOME:-}" ] || [ ! -d "$HOME" ]; then
  export HOME="${TMPDIR:-/tmp}"
fi

ready="$WINEPREFIX/.dorna-ready"
if [ ! -e "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -e "$ready" ]; then
    log="$WINEPREFIX.setup.log"
    if ! wineboot -i </dev/null >"$log" 2>&1; then
      echo "wine-run: setting up the Wine prefix $WINEPREFIX failed:" >&2
      cat "$log" >&2
      exit 1
    fi
    # The set-up is over when the prefix's server has written it out.
    wineserver -w
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
fi
exec wine "$@"
