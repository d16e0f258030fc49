#!/bin/sh
# Installs what building (and, with --tests, testing) needs, on Debian 12. Only what is missing.
set -eu
packages="cmake g++ make ninja-build pkg-config ccache qt6-base-dev libgl-dev libcurl4-openssl-dev
  libxml2-dev libicu-dev libxlsxwriter-dev libzip-dev libsodium-dev ca-certificates"
if [ "${1:-}" = "--tests" ]; then
  packages="$packages tinyproxy microsocks python3 python3-openpyxl xvfb xauth"
else
  packages="$packages xvfb xauth"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q >/dev/null
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing >/dev/null
