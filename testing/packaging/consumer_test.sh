#!/usr/bin/env bash
# The dev component as another project uses it: installed into a temporary prefix, a
# consumer built once by find_package(velk) and once by pkg-config, each run against the
# proxy stand-in on a real socket, logging a line to a real directory.
#   consumer_test.sh <source dir> <build dir> <work dir> <c++ compiler> [<extra flags>]
set -euo pipefail
source_dir=$1 build_dir=$2 work=$3 cxx=$4 flags=${5:-}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" --component dev >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ ! -e "$prefix/bin" ] || fail "the dev component installed programs: $(ls "$prefix/bin")"
[ -z "$(find "$prefix" -name '*_test*')" ] || fail "the dev component installed tests"

server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true' EXIT
socket=$work/rpc.sock
python3 "$source_dir/testing/proxy/server.py" --socket "$socket" \
  --seed "$source_dir/testing/proxy/test_seed.json" &
server_pid=$!
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "the proxy stand-in did not come up"

# run_consumer <program> <log dir>
run_consumer() {
  local out
  out=$("$1" "$socket" "$2") || fail "$1 exited with $?"
  [ "$out" = "healthy=true server=main.test" ] || fail "$1 printed '$out'"
  grep -rq "hello from a consumer" "$2" || fail "$1 logged no line under $2"
}

cmake -S "$source_dir/testing/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
run_consumer "$work/cmake-build/velk_consumer" "$work/logs-cmake"

pc_dir=$(dirname "$(find "$prefix" -name velk-logger.pc)")
pc_flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs velk-logger velk-roomdeck-sdk)
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++23 $flags "$source_dir/testing/consumer/consumer.cpp" $pc_flags \
  -o "$work/pkg-config-consumer"
run_consumer "$work/pkg-config-consumer" "$work/logs-pkg-config"
echo "consumer built by find_package and by pkg-config, both ran"
