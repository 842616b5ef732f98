#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine, as root. Packages already present are skipped.
set -euo pipefail

need=()
want() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed$' || need+=("$1"); }

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
  rm -f /var/lib/apt/periodic/fenvo-updated
fi

for p in cmake ninja-build g++ g++-arm-linux-gnueabihf qemu-user-static clang libclang-rt-14-dev \
         googletest libgtest-dev libgtest-dev:armhf libbenchmark-dev pkg-config \
         libopus-dev libopus-dev:armhf libopusfile-dev libopusfile-dev:armhf libogg-dev libogg-dev:armhf \
         android-liblog-dev android-liblog-dev:armhf \
         python3-numpy python3-scipy python3-matplotlib libopenal-dev libmimalloc-dev libjemalloc-dev libsndfile1-dev \
         libsamplerate0-dev libspeexdsp-dev libvorbis-dev libvorbis-dev:armhf libvorbisidec-dev opus-tools libabsl-dev \
         libfftw3-dev libkissfft-dev ladspa-sdk swh-plugins cmt tap-plugins librubberband-dev libsoundtouch-dev libebur128-dev; do
  want "$p"
done

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi
