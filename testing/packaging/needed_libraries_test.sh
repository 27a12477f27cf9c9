#!/usr/bin/env bash
# Every installed program or shared library needs only libraries it imports from: each
# NEEDED entry defines at least one symbol the file takes from outside. A library on that
# list that gives nothing is loaded on every run for nothing.
#   needed_libraries_test.sh <build dir> <work dir>
set -euo pipefail
build_dir=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# Symbol names without their versions, one a line, sorted.
names() { awk '{print $NF}' | sed 's/@.*//' | sort -u; }

rm -rf "$work"
prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
checked=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  [ -n "$needed" ] || continue
  imports=$(nm -D --undefined-only "$file" | names)
  resolved=$(ldd "$file")
  for lib in $needed; do
    # "libc.so.6 => /lib/.../libc.so.6 (...)", or the loader's own line, its path first.
    path=$(awk -v lib="$lib" '$1 == lib && $2 == "=>" {print $3; exit}
      index($1, "/" lib) && substr($1, length($1) - length(lib)) == "/" lib {print $1; exit}' \
      <<<"$resolved")
    [ -n "$path" ] && [ -f "$path" ] || fail "${file#"$prefix"/}: ldd does not find $lib"
    from_lib=$(comm -12 <(echo "$imports") <(nm -D --defined-only "$path" | names))
    [ -n "$from_lib" ] || fail "${file#"$prefix"/} needs $lib but imports nothing from it"
  done
  checked=$((checked + 1))
done < <(find "$prefix" -type f -print0)
[ "$checked" -gt 0 ] || fail "no installed file with NEEDED entries was found"
echo "$checked installed file(s): every needed library gives something"
