#!/usr/bin/env bash
# Installs every build and test dependency from Debian 12 packages.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev \
  libjsoncpp-dev libspdlog-dev libfmt-dev \
  libflatbuffers-dev flatbuffers-compiler \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  clang-16 libclang-rt-16-dev
