#!/usr/bin/env bash
# Installs every package the builds and tests need (Debian, as root). Safe to run again.
set -euo pipefail
packages=(cmake g++ clang make ninja-build googletest libgtest-dev libgmock-dev libbenchmark-dev
          g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools wine64 wine32:i386 wine
          libwine-dev wixl python3
          libclang-rt-14-dev libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
          nftables iproute2)
# The 32-bit Windows build runs under Wine's 32-bit half, which comes from the i386 architecture.
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]} || need_i386)); then
  if [ "$(id -u)" != 0 ]; then echo "install-deps: need root to install: ${missing[*]}" >&2; exit 1; fi
  export DEBIAN_FRONTEND=noninteractive
  ((need_i386)) && dpkg --add-architecture i386
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
