#!/usr/bin/env bash
# Configures a fresh build the way a packager does, with GoogleTest and spdlog made
# unfindable, and checks that neither tests nor benchmarks are part of it.
#   configure_test.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1 build=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$build"
cmake -S "$source_dir" -B "$build" -G Ninja -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_spdlog=ON >/dev/null
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[ "$(cache CMAKE_BUILD_TYPE)" = Release ] || fail "build type '$(cache CMAKE_BUILD_TYPE)', not Release"
[ "$(cache VELK_BENCH)" = OFF ] || fail "VELK_BENCH is '$(cache VELK_BENCH)' without tests"
targets=$(cmake --build "$build" --target help)
for unwanted in _test bench_ velk_test_support; do
  if grep -q -- "$unwanted" <<<"$targets"; then fail "target matching '$unwanted' configured"; fi
done
grep -q '^velk_roomdeck:' <<<"$targets" || fail "no velk_roomdeck target"
echo "configured without GoogleTest and spdlog: the tool and its libraries only"
