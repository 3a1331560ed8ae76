#!/usr/bin/env bash
# Installs the build tree with cmake --install, moves the installed tree
# elsewhere, and builds a host against it alone, four ways: the CMake package's
# shared and static targets, and pkg-config for the shared library and for a
# static program. Each must decode a random stream exactly as the build tree.
# The encoder's C host the same four ways, each encoding as the build tree's.
# Usage: install_test.sh BUILD_DIR WORK_DIR LIBDIR CONSUMER_DIR HOST.c \
#          NATIVE_REPLAY MAKE_STREAMS CC PKG_CONFIG      (cmake: $CMAKE, or on PATH)
# with ENCODE_HOST_C (the encoder's host source) and NATIVE_ENCODE (it built here).
# The handle API's library the same four ways, with a host of its own
# (API_HOST_C), which must decode the stream as the module does.
set -euo pipefail
build=$1 work=$2 libdir=$3 consumer=$4 host_c=$5 native=$6 make_streams=$7 cc=$8 pkg_config=$9
api_host_c=${API_HOST_C:?}
cmake=${CMAKE:-cmake}
encode_c=${ENCODE_HOST_C:?} native_encode=${NATIVE_ENCODE:?}

rm -rf "$work" && mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log"
# Both package files must find the tree wherever it ends up.
mv "$work/staged" "$work/tree"
tree=$work/tree
for f in include/lorvan/lorvan.h "$libdir/liblorvan.so" "$libdir/liblorvan.a" \
    "$libdir/cmake/lorvan/lorvanConfig.cmake" "$libdir/pkgconfig/lorvan.pc" \
    include/lorvan/encoder.h "$libdir/liblorvan-encoder.so" "$libdir/liblorvan-encoder.a" \
    "$libdir/pkgconfig/lorvan-encoder.pc" \
    include/lorvan/decoder.h "$libdir/liblorvan-decoder.so" "$libdir/liblorvan-decoder.a" \
    "$libdir/pkgconfig/lorvan-decoder.pc"; do
  [ -e "$tree/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

# Every command-line program this tree built is installed, and runs from the moved tree.
for program in decode/lorvan-decode encode/lorvan-encode; do
  [ -x "$build/tools/$program" ] || continue
  name=${program#*/}
  if ! "$tree/bin/$name" --version >/dev/null; then
    echo "not installed, or does not run from the moved tree: bin/$name" >&2
    exit 1
  fi
done

"$make_streams" "$work" 1
stream=$work/random_0.lvs
"$native" "$stream" "$work/expected.out"
"$native_encode" "$work/expected.bit"

failed=0
# check NAME PROGRAM yes|no [LIBRARY]: decodes like the build tree; needs
# LIBRARY (liblorvan) as a shared library or not.
check() {
  local name=$1 program=$2 dynamic=$3 library=${4:-liblorvan}
  "$program" "$stream" "$work/$name.out"
  if ! cmp "$work/$name.out" "$work/expected.out"; then
    echo "$name: decodes differently from the build tree" >&2
    failed=1
  fi
  if readelf -d "$program" | grep -q "NEEDED.*\[$library\.so"; then needs=yes; else needs=no; fi
  if [ "$needs" != "$dynamic" ]; then
    echo "$name: needs $library.so: $needs, expected $dynamic" >&2
    failed=1
  fi
}

"$cmake" -S "$consumer" -B "$work/cmake" -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$tree" \
  -DLORVAN_TREE="$tree" -DREPLAY_SOURCE="$host_c" -DENCODE_SOURCE="$encode_c" -DAPI_REPLAY_SOURCE="$api_host_c" \
  >"$work/cmake.log"
"$cmake" --build "$work/cmake" >>"$work/cmake.log"
check cmake_shared "$work/cmake/replay_shared" yes
check cmake_static "$work/cmake/replay_static" no
check cmake_api_shared "$work/cmake/api_replay_shared" yes liblorvan-decoder
check cmake_api_static "$work/cmake/api_replay_static" no liblorvan-decoder

# check_encoder NAME PROGRAM yes|no: encodes like the build tree; needs liblorvan-encoder.so or not.
check_encoder() {
  local name=$1 program=$2 dynamic=$3
  "$program" "$work/$name.bit"
  if ! cmp "$work/$name.bit" "$work/expected.bit"; then
    echo "$name: encodes differently from the build tree" >&2
    failed=1
  fi
  if readelf -d "$program" | grep -q 'NEEDED.*liblorvan-encoder'; then needs=yes; else needs=no; fi
  if [ "$needs" != "$dynamic" ]; then
    echo "$name: needs liblorvan-encoder.so: $needs, expected $dynamic" >&2
    failed=1
  fi
}
check_encoder cmake_encode_shared "$work/cmake/encode_shared" yes
check_encoder cmake_encode_static "$work/cmake/encode_static" no

export PKG_CONFIG_LIBDIR=$tree/$libdir/pkgconfig  # this tree's .pc only
read -r -a cflags <<<"$("$pkg_config" --cflags lorvan)"
read -r -a libs <<<"$("$pkg_config" --libs lorvan)"
read -r -a static_libs <<<"$("$pkg_config" --static --libs lorvan)"
"$cc" "${cflags[@]}" "$host_c" "${libs[@]}" -Wl,-rpath,"$("$pkg_config" --variable=libdir lorvan)" \
  -o "$work/pc_shared"
"$cc" -static "${cflags[@]}" "$host_c" "${static_libs[@]}" -o "$work/pc_static"
check pc_shared "$work/pc_shared" yes
check pc_static "$work/pc_static" no

read -r -a cflags <<<"$("$pkg_config" --cflags lorvan-decoder)"
read -r -a libs <<<"$("$pkg_config" --libs lorvan-decoder)"
read -r -a static_libs <<<"$("$pkg_config" --static --libs lorvan-decoder)"
"$cc" "${cflags[@]}" "$api_host_c" "${libs[@]}" -Wl,-rpath,"$("$pkg_config" --variable=libdir lorvan-decoder)" \
  -o "$work/pc_api_shared"
"$cc" -static "${cflags[@]}" "$api_host_c" "${static_libs[@]}" -o "$work/pc_api_static"
check pc_api_shared "$work/pc_api_shared" yes liblorvan-decoder
check pc_api_static "$work/pc_api_static" no liblorvan-decoder

read -r -a enc_cflags <<<"$("$pkg_config" --cflags lorvan-encoder)"
read -r -a enc_libs <<<"$("$pkg_config" --libs lorvan-encoder)"
read -r -a enc_static_libs <<<"$("$pkg_config" --static --libs lorvan-encoder)"
"$cc" "${enc_cflags[@]}" "$encode_c" "${enc_libs[@]}" \
  -Wl,-rpath,"$("$pkg_config" --variable=libdir lorvan-encoder)" -o "$work/pc_encode_shared"
"$cc" -static "${enc_cflags[@]}" "$encode_c" "${enc_static_libs[@]}" -o "$work/pc_encode_static"
check_encoder pc_encode_shared "$work/pc_encode_shared" yes
check_encoder pc_encode_static "$work/pc_encode_static" no

[ $failed = 0 ] && echo "the installed tree works from CMake and pkg-config, shared and static, decoder, handle API and encoder"
exit $failed
