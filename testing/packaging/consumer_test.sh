#!/usr/bin/env bash
# The dev component as another project uses it: installed into a temporary prefix, a
# consumer that calls every public function of the logger and of both SDKs built once by
# find_package(velk) and once by pkg-config, each run against the proxy and process-manager
# stand-ins on real sockets, logging to a real directory.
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

pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
sockets=$work/sockets
mkdir -p "$sockets/velk_roomdeck" "$work/proc"
socket=$sockets/velk_roomdeck/rpc.sock proc_socket=$work/proc/rpc.sock

# run_consumer <program> <log dir>: against fresh stand-ins, since it changes what they hold.
run_consumer() {
  local out
  python3 "$source_dir/testing/proxy/server.py" --socket "$socket" \
    --seed "$source_dir/testing/proxy/test_seed.json" &
  pids+=($!)
  python3 "$source_dir/testing/proc/server.py" --socket "$proc_socket" &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$socket" ] && [ -S "$proc_socket" ] && break; sleep 0.1; done
  [ -S "$socket" ] && [ -S "$proc_socket" ] || fail "the stand-ins did not come up"
  out=$("$1" "$sockets" "$2" "$proc_socket") || fail "$1 exited with $?"
  grep -qx "logger: two lines under $2" <<<"$out" || fail "$1 printed '$out'"
  grep -qx "roomdeck: healthy=true server=main.test profiles=2 users=8 admins=3 rooms=7 messages=5 created=@consumer:main.test" <<<"$out" ||
    fail "$1 printed '$out'"
  grep -q "^proc: consumer started (pid: Some([0-9]*))$" <<<"$out" || fail "$1 printed '$out'"
  grep -qx "proc: consumer stopped" <<<"$out" || fail "$1 printed '$out'"
  grep -rq "hello from a consumer" "$2" || fail "$1 logged no line under $2"
  grep -rq "from the bridge" "$2" || fail "$1 logged nothing through the bridge under $2"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  pids=()
  rm -f "$socket" "$proc_socket"
}

cmake -S "$source_dir/testing/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
run_consumer "$work/cmake-build/velk_consumer" "$work/logs-cmake"

pc_dir=$(dirname "$(find "$prefix" -name velk-logger.pc)")
pc_flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs velk-logger velk-roomdeck-sdk \
  velk-proc-sdk)
# shellcheck disable=SC2086  # the flags are words
"$cxx" -std=c++23 $flags "$source_dir/testing/consumer/consumer.cpp" $pc_flags \
  -o "$work/pkg-config-consumer"
run_consumer "$work/pkg-config-consumer" "$work/logs-pkg-config"
echo "consumer built by find_package and by pkg-config, both ran"
