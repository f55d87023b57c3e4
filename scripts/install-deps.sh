#!/usr/bin/env bash
# Installs every package the builds and tests need (Debian, as root). Safe to run again.
set -euo pipefail
packages=(cmake g++ clang make ninja-build googletest libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine libwine-dev python3
          libclang-rt-14-dev libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
          nftables iproute2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
