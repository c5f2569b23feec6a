#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in a prefix of its own inside the build
# folder (WINEPREFIX may be set by the caller), without Wine's debug chatter; the caller's
# WINEDLLOVERRIDES come after the suite's own.
set -euo pipefail
programme=$1; shift
: "${WINEPREFIX:=$(cd "$(dirname "$programme")" && pwd)/wineprefix}"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
mkdir -p "$WINEPREFIX"
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
exec "$wine" "$programme" "$@"
