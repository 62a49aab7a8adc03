#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need.
set -euo pipefail
# bsdutils: script, which gives the external-solver tests a terminal.
pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libgmp-dev minisat zlib1g-dev bsdutils)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get install -y "${missing[@]}" || { $sudo apt-get update -qq && $sudo apt-get install -y "${missing[@]}"; }
