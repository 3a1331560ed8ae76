#!/bin/sh
# gst-inspect-1.0 loads the plugin cleanly (exit 0, nothing on standard error)
# and shows its three elements with their documentation: from the build tree,
# and from a tree that cmake --install wrote under a prefix of its own.
#   inspect_test.sh GST_INSPECT CMAKE BUILD_DIR PLUGIN_DIR INSTALL_SUBDIR WORK
set -eu
inspect=$1 cmake=$2 build=$3 plugin_dir=$4 install_subdir=$5 work=$6
rm -rf "$work" && mkdir -p "$work/no-system-plugins"
status=0

check() {  # NAME DIR
  for what in lorvan rtplorvandepay lorvandec lorvanparse; do
    if ! GST_PLUGIN_PATH=$2 GST_PLUGIN_SYSTEM_PATH_1_0=$work/no-system-plugins GST_REGISTRY=$work/registry-$1.bin \
        "$inspect" "$what" >"$work/$1-$what.out" 2>"$work/$1-$what.err"; then
      echo "FAIL $1: gst-inspect-1.0 $what exits non-zero"; cat "$work/$1-$what.err"; status=1; continue
    fi
    if [ -s "$work/$1-$what.err" ]; then
      echo "FAIL $1: gst-inspect-1.0 $what says on standard error:"; cat "$work/$1-$what.err"; status=1
    fi
  done
  out=$work/$1-lorvan.out
  grep -q "Filename *$2/libgstlorvan.so" "$out" || { echo "FAIL $1: not loaded from $2"; cat "$out"; status=1; }
  for e in rtplorvandepay lorvandec lorvanparse; do
    grep -q "^  $e: " "$out" || { echo "FAIL $1: $e not listed"; status=1; }
  done
  grep -q "3 elements" "$out" || { echo "FAIL $1: not three elements"; status=1; }
  # Documentation as gst-inspect shows it: properties with their blurbs.
  grep -q "layout .*How the file stores its frames" "$work/$1-lorvanparse.out" || { echo "FAIL $1: parser's layout undocumented"; status=1; }
  grep -q "word-aligned" "$work/$1-lorvanparse.out" || { echo "FAIL $1: layout values not shown"; status=1; }
  grep -q "stats .*Packets by what became of them" "$work/$1-rtplorvandepay.out" || { echo "FAIL $1: depayloader's stats undocumented"; status=1; }
  grep -q "clock-rate: 8000" "$work/$1-rtplorvandepay.out" || { echo "FAIL $1: depayloader's caps missing"; status=1; }
  [ $status -eq 0 ] && echo "ok $1: $2"
}

check build "$plugin_dir"
"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log"
check install "$work/prefix/$install_subdir"
exit $status
