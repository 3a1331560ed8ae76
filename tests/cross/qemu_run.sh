#!/usr/bin/env bash
# Runs a cross-built module under qemu-user and compares it with the native build.
#   qemu_run.sh skip REASON
#   qemu_run.sh check QEMU SYSROOT OBJDUMP FUSED_REGEX CROSS_DIR NATIVE_REPLAY MAKE_STREAMS SOAK
#                     CONFORMANCE_DIR WORKDIR
# check: the decoder's code has no fused multiply-add (FUSED_REGEX matches the
# mnemonics); every conformance stream decodes to its expected output and to
# the native build's; so do random streams and the hostile roads.
# Exit status 77 means skipped (the reason on stdout); with
# LORVAN_REQUIRE_CROSS_TESTS=1 in the environment (CI) a skip is a failure.
set -euo pipefail

skip() {
  echo "skipped: $*"
  if [ "${LORVAN_REQUIRE_CROSS_TESTS:-0}" = 1 ]; then
    echo "LORVAN_REQUIRE_CROSS_TESTS=1: these tests must run here" >&2
    exit 1
  fi
  exit 77
}

# Lists "function: mnemonic" for each fused multiply-add in the decoder's own
# functions (namespace lorvan, file-local ones, the exports), after a count
# of those functions: a stripped library would pass vacuously.
fused_in() {
  "$objdump" -d --no-show-raw-insn "$1" | awk -v fused="$2" '
    /^[0-9a-f]+ <[^>]+>:$/ {
      name = $2; gsub(/[<>:]/, "", name)
      own = name ~ /^(_ZN6lorvan|_ZL|_ZN12_GLOBAL__N_|INITdec$|DecSoundFrame$)/
      functions += own
      next
    }
    own && /^ *[0-9a-f]+:\t/ {
      split($0, parts, "\t")
      mnemonic = parts[2]; sub(/ .*/, "", mnemonic)
      if (mnemonic ~ fused) print name ": " mnemonic
    }
    END { print functions " functions" > "/dev/stderr" }'
}

command=$1
shift
case $command in
  skip)
    skip "$*"
    ;;
  check)
    qemu=$1 sysroot=$2 objdump=$3 fused=$4 cross=$5 native=$6 make_streams=$7 soak=$8
    conformance=$9 work=${10}
    if [ ! -d "$conformance/streams" ]; then
      echo "no conformance streams at $conformance" >&2
      exit 1
    fi
    rm -rf "$work" && mkdir -p "$work/random"
    lib=$(realpath "$cross/liblorvan.so")

    found=$(fused_in "$lib" "$fused" 2>"$work/functions")
    read -r functions _ <"$work/functions"
    if [ "$functions" -lt 10 ]; then
      echo "only $functions of the decoder's functions found in $lib: is it stripped?" >&2
      exit 1
    fi
    if [ -n "$found" ]; then
      echo "fused multiply-adds in the decoder's code (built without -ffp-contract=off?):" >&2
      sort -u <<<"$found" >&2
      exit 1
    fi

    failed=0
    replay() {  # STREAM [EXPECTED]
      local stream=$1 expected=${2:-} name
      name=$(basename "${stream%.lvs}")
      if ! "$qemu" -L "$sysroot" "$cross/lorvan_replay" "$stream" "$work/$name.cross.out"; then
        echo "$name: the replay under qemu failed" >&2
        failed=1
        return
      fi
      "$native" "$stream" "$work/$name.native.out"
      if [ -n "$expected" ] && ! cmp "$work/$name.cross.out" "$expected"; then
        echo "$name: differs from the expected output" >&2
        failed=1
      fi
      if ! cmp "$work/$name.cross.out" "$work/$name.native.out"; then
        echo "$name: differs from the native build" >&2
        failed=1
      fi
    }
    conformance_count=0
    for stream in "$conformance"/streams/*.lvs; do
      replay "$stream" "$conformance/expected/$(basename "${stream%.lvs}").out"
      conformance_count=$((conformance_count + 1))
    done
    "$make_streams" "$work/random" 24
    "$soak" --write-roads "$work/random" >/dev/null
    other_count=0
    for stream in "$work"/random/*.lvs; do
      replay "$stream"
      other_count=$((other_count + 1))
    done
    [ $failed = 0 ] && echo "$(basename "$qemu"): $functions functions without fused multiply-adds;" \
      "$conformance_count conformance streams as expected; $other_count random and hostile streams" \
      "as the native build"
    exit $failed
    ;;
  *)
    echo "unknown command $command" >&2
    exit 2
    ;;
esac
