#!/usr/bin/env bash
# Installs what building and testing Pictavo needs (Debian 12). Run as root, or have the packages already.
set -euo pipefail
pkgs=(clang-14 libclang-rt-14-dev cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
      flatbuffers-compiler libflatbuffers-dev nodejs python3 valgrind binutils libpng-dev libjpeg62-turbo-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node's Node-API headers come with Debian's nodejs package; a node installed elsewhere must bring its own.
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
