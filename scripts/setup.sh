#!/usr/bin/env bash
# Installs what building and testing Pictavo needs (Debian 12). Run as root, or have the packages already.
set -euo pipefail
pkgs=(clang-14 libclang-rt-14-dev cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
      flatbuffers-compiler libflatbuffers-dev nodejs python3 valgrind binutils libpng-dev libjpeg62-turbo-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm installs the JavaScript tests' dependencies; a node from elsewhere usually brings its own npm.
command -v npm >/dev/null 2>&1 || missing+=(npm)
# node's Node-API headers come with Debian's nodejs package; a node installed elsewhere must bring its own.
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The JavaScript tests' own dependencies (fast-check), exactly as the lock file names them.
js=$(cd "$(dirname "$0")/../tests/js" && pwd)
if [ ! -d "$js/node_modules/fast-check" ]; then
  (cd "$js" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
