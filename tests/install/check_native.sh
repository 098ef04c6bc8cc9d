#!/usr/bin/env bash
# On a processor with fused multiply-add: builds the project for that processor (-march=native,
# optimized, with link-time optimization) into <build>/native, installs it, and builds against
# the installed archives a consumer that is link-time optimized for the processor too. Checks
# that the solver's steps and the model's times keep the grouping of their arithmetic bit for
# bit, and that the native program, and the program's run inside the consumer, leave the same
# protomod.qnt as the program of the build under test. Exits 77 (skipped) without fused
# multiply-add or with a compiler other than GCC (whose optimized builds are the link-time
# optimized ones). The native build folder is kept, so that a second run only rebuilds changes.
# Arguments: build folder, source folder, C compiler, C++ compiler.
set -euo pipefail
build=$1 source=$2 cc=$3 cxx=$4
if ! grep -qw fma /proc/cpuinfo; then echo "no fused multiply-add here: skipped"; exit 77; fi
if ! "$cxx" --version | grep -q 'Free Software Foundation'; then
  echo "not GCC: skipped"
  exit 77
fi
native=$build/native
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake -S "$source" -B "$native/project" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DPROTOMOD_TESTS=OFF \
  -DCMAKE_C_FLAGS=-march=native -DCMAKE_CXX_FLAGS=-march=native >/dev/null
cmake --build "$native/project" -j4 >/dev/null
cmake --install "$native/project" --prefix "$prefix" >/dev/null

cmake -S "$source/tests/install/native" -B "$scratch/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON \
  -DCMAKE_C_FLAGS=-march=native -DCMAKE_CXX_FLAGS=-march=native \
  -DCMAKE_EXE_LINKER_FLAGS=-march=native >/dev/null
cmake --build "$scratch/consumer" >/dev/null

"$scratch/consumer/ode3_steps"
mkdir "$scratch/tested" "$scratch/native" "$scratch/consumed"
(cd "$scratch/tested" && "$build/protomod" >/dev/null)
(cd "$scratch/native" && "$prefix/bin/protomod" >/dev/null)
(cd "$scratch/consumed" && "$scratch/consumer/run_native" >/dev/null)
cmp "$scratch/tested/protomod.qnt" "$scratch/native/protomod.qnt"
cmp "$scratch/tested/protomod.qnt" "$scratch/consumed/protomod.qnt"
echo "native build with link-time optimization: the same arithmetic and the same file"
