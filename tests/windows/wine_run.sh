#!/usr/bin/env bash
# Runs the cross-built Win32 programs under Wine, headless, in a 32-bit
# prefix of the build tree's own.
#   wine_run.sh skip REASON
#   wine_run.sh setup PREFIX WINE WINESERVER   creates the prefix (or finds it made), starts its server
#   wine_run.sh stop PREFIX WINESERVER         ends the prefix's server
#   wine_run.sh reload PREFIX WINE CHECK.exe DLL
#   wine_run.sh replay PREFIX WINE HOST.exe DLL NATIVE_REPLAY WORKDIR STREAM [EXPECTED]
#   wine_run.sh random PREFIX WINE HOST.exe DLL NATIVE_REPLAY MAKE_STREAMS WORKDIR COUNT
# Exit status 77 means skipped (the reason on stdout); with
# LORVAN_REQUIRE_WINDOWS_TESTS=1 in the environment (CI) a skip is a failure.
set -euo pipefail

skip() {
  echo "skipped: $*"
  if [ "${LORVAN_REQUIRE_WINDOWS_TESTS:-0}" = 1 ]; then
    echo "LORVAN_REQUIRE_WINDOWS_TESTS=1: these tests must run here" >&2
    exit 1
  fi
  exit 77
}

# Drive Z: is the prefix's view of /.
win_path() {
  local p
  p=$(realpath -m "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# No display, no Mono or Gecko installers, no desktop menus, and a home of
# its own: the user's home and desktop are left alone.
use_prefix() {
  export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export HOME=$1.home
  mkdir -p "$HOME"
  unset DISPLAY WAYLAND_DISPLAY
}

# Runs a Win32 program with its output in LOG, then shows it. The first
# program of a Wine session starts Windows services that outlive it; they
# must not hold on to the test's own output, or the test lasts as long.
run_wine() {
  local log=$1 status=0
  shift
  "$wine" "$@" </dev/null >"$log" 2>&1 || status=$?
  cat "$log"
  return $status
}

# Skips when setup could not make the prefix, with the reason it left.
need_prefix() {
  use_prefix "$1"
  [ -f "$1.ready" ] || skip "$(cat "$1.skip" 2>/dev/null || echo "no Wine prefix at $1")"
}

# Decodes STREAM under Wine and natively; both must agree, and match EXPECTED when given.
replay_one() {
  local wine=$1 host=$2 dll=$3 native=$4 work=$5 stream=$6 expected=${7:-}
  local name
  name=$(basename "${stream%.lvs}")
  run_wine "$work/$name.wine.log" "$host" "$(win_path "$dll")" "$(win_path "$stream")" \
    "$(win_path "$work/$name.win.out")"
  "$native" "$stream" "$work/$name.linux.out"
  local status=0
  if [ -n "$expected" ] && ! cmp "$work/$name.win.out" "$expected"; then
    echo "$name: the DLL under Wine differs from the expected output" >&2
    status=1
  fi
  if ! cmp "$work/$name.win.out" "$work/$name.linux.out"; then
    echo "$name: the DLL under Wine differs from the Linux build" >&2
    status=1
  fi
  return $status
}

command=$1
shift
case $command in
  skip)
    skip "$*"
    ;;
  setup)
    prefix=$1 wine=$2 wineserver=$3
    if [ ! -f "$prefix.ready" ] || [ ! -d "$prefix" ]; then
      rm -rf "$prefix" "$prefix.home" "$prefix.ready" "$prefix.skip"
    fi
    use_prefix "$prefix"
    mkdir -p "$prefix"
    # One server and session for all the tests; both end by themselves a while
    # after the last program, or at the stop below.
    "$wineserver" -p30 </dev/null >"$prefix.server.log" 2>&1
    if ! run_wine "$prefix.log" wineboot --init >/dev/null; then
      echo "wine could not set up a 32-bit prefix (is wine32:i386 installed?); see $prefix.log" >"$prefix.skip"
      skip "$(cat "$prefix.skip")"
    fi
    touch "$prefix.ready"
    ;;
  stop)
    prefix=$1 wineserver=$2
    use_prefix "$prefix"
    # Ends the server that setup started, and waits until it has (nothing to
    # do when setup could not start one).
    [ -d "$prefix" ] || exit 0
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w
    ;;
  reload)
    prefix=$1 wine=$2 check=$3 dll=$4
    need_prefix "$prefix"
    run_wine "$prefix.reload.log" "$check" "$(win_path "$dll")"
    ;;
  replay)
    prefix=$1
    need_prefix "$prefix"
    shift
    mkdir -p "$5"
    replay_one "$@"
    ;;
  random)
    prefix=$1 wine=$2 host=$3 dll=$4 native=$5 make_streams=$6 work=$7 count=$8
    need_prefix "$prefix"
    rm -rf "$work" && mkdir -p "$work"
    "$make_streams" "$work" "$count"
    failed=0
    for stream in "$work"/*.lvs; do
      replay_one "$wine" "$host" "$dll" "$native" "$work" "$stream" || failed=1
    done
    [ $failed = 0 ] && echo "the DLL under Wine and the Linux build agree on $count random streams"
    exit $failed
    ;;
  *)
    echo "unknown command $command" >&2
    exit 2
    ;;
esac
