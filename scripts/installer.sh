#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine: Debian packages
# (apt-get, through sudo when not root) and the npm packages of package-lock.json (npm ci).
# Does nothing for what is already there. With --bench, also the downloaders that `make bench`
# measures the copy engine against, and the tools it reads the machine with.
set -euo pipefail
cd "$(dirname "$0")/.."

paquets=(
  cmake ninja-build g++ make pkg-config
  libboost1.74-dev nlohmann-json3-dev libcurl4-openssl-dev googletest
  g++-mingw-w64-x86-64-posix wine64
  # make fuzz: clang with libFuzzer; 19, since the default clang 14 has no std::expected
  clang-19 libclang-rt-19-dev
  chromium zbar-tools ca-certificates curl jq
  # The page's emoji (🔌 📁 ⚡) in chromium's screenshots (make captures).
  fonts-noto-color-emoji
)
if [ "${1:-}" = --bench ]; then
  paquets+=(rclone wget2 aria2 time util-linux coreutils procps)
fi
manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || manquants+=("$p")
done
# Node.js may come from elsewhere than Debian (with its own npm): only the missing commands count.
command -v node >/dev/null || manquants+=(nodejs)
command -v npm >/dev/null || manquants+=(npm)
if ((${#manquants[@]})); then
  echo "Installing: ${manquants[*]}"
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${manquants[@]}"
fi

# npm ci only when node_modules was not installed from this very lock file.
if ! cmp -s package-lock.json node_modules/.ardev-lock 2>/dev/null; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.ardev-lock
fi
