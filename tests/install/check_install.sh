#!/usr/bin/env bash
# Installs the build folder given into a scratch prefix and builds, against what was installed,
# a consumer project through find_package(protomod) and a C program through pkg-config, then
# runs them: the C model logs eleven times, the C++ reader reads them back, and the listing and
# chart of the file through the libraries are the installed qntdump's; and the README's C
# example through pkg-config.
# Arguments: build folder, source folder, C compiler, C++ compiler, extra compile/link flags.
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4 flags=${5:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for tool in protomod qntdump; do test -x "$prefix/bin/$tool"; done

cmake -S "$source/tests/install/consumer" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$scratch/consumer" >/dev/null

cd "$scratch"
expected="11x1 0.010"
consumer/log_time by_cmake.qnt >/dev/null
test "$(consumer/read_time by_cmake.qnt)" = "$expected"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $flags $(pkg-config --cflags protomod) \
  "$source/tests/install/consumer/log_time.c" $(pkg-config --libs protomod) -o log_time_pc
./log_time_pc by_pkg_config.qnt >/dev/null
cmp by_cmake.qnt by_pkg_config.qnt

# The listing and the chart through the installed libraries are what the installed qntdump
# prints, linked through CMake and through pkg-config's protomod-qntread.
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror $flags $(pkg-config --cflags protomod-qntread) \
  "$source/tests/install/consumer/show_time.cpp" $(pkg-config --libs protomod-qntread) \
  -o show_time_pc
"$prefix/bin/qntdump" by_cmake.qnt >listed
"$prefix/bin/qntdump" --svg by_cmake.qnt sx_tout >drawn.svg
for show in consumer/show_time ./show_time_pc; do
  "$show" by_cmake.qnt >listed_here
  cmp listed listed_here
  "$show" by_cmake.qnt svg >drawn_here.svg
  cmp drawn.svg drawn_here.svg
done

# The header defaults what the library was built with: a consumer gets no definitions.
if pkg-config --cflags protomod | grep -q -e '-D'; then
  echo "pkg-config gives compile definitions: $(pkg-config --cflags protomod)" >&2
  exit 1
fi
# The README's C example, built as the README builds it against the installed package.
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror $flags $(pkg-config --cflags protomod) \
  "$source/docs/log_signal.c" $(pkg-config --libs protomod) -o log_signal
./log_signal >/dev/null
test -s wave.qnt
echo "installed package: consumers built and ran"
