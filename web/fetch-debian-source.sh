#!/usr/bin/env bash
# Fetches and unpacks a Debian source package into DIR with apt-get source,
# using a deb-src list of its own made from this machine's apt sources: the
# system's apt configuration is left as it is, and no root is needed.
#   fetch-debian-source.sh PACKAGE DIR
# Leaves the unpacked source in DIR/source, and prints that.
set -euo pipefail
package=$1 dir=$2
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
state=$dir/apt
rm -rf "$state"
mkdir -p "$state/lists/partial" "$state/sources.list.d" "$state/cache/archives/partial"

# deb-src entries for every deb entry of the system's lists (one-line and deb822).
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
done >"$state/sources.list.d/src.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$state/sources.list.d/$(basename "$f")"
done
options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/sources.list.d"
  -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=$(id -un)")
apt-get "${options[@]}" update >"$state/update.log" 2>&1 || { cat "$state/update.log" >&2; exit 1; }
cd "$dir"
apt-get "${options[@]}" source "$package" >"$state/source.log" 2>&1 || { cat "$state/source.log" >&2; exit 1; }
src=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | sort | tail -1)
rm -rf "$dir/source"
mv "$src" "$dir/source"
echo "$dir/source"
