#!/usr/bin/env bash
# Installs every build and test dependency from Debian 12 packages: those listed in
# scripts/debian-packages.txt; then fetches the models and test media (scripts/fetch-data.sh).
#
#   install-deps.sh          installs them (as root, or through sudo)
#   install-deps.sh --list   prints them, one a line, and installs nothing
set -euo pipefail
list="$(dirname "$0")/debian-packages.txt"
packages=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$list")
if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "$packages"
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086  # one word a package
$SUDO apt-get install -y -qq --no-install-recommends $packages
# The models and test media (pinned, SHA-256-checked) into data/fetched/.
bash "$(dirname "$0")/fetch-data.sh"
