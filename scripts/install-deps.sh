#!/usr/bin/env bash
# Installs the Debian packages that the build, the tools and the tests need
# (listed in scripts/packages/*.txt), skipping those already installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
read -r -a wanted <<< "$(sed 's/#.*//' "$here"/packages/*.txt | xargs)"

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
# Packages of the 32-bit architecture need it enabled first.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
