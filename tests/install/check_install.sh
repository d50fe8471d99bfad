#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, moves the prefix (the package must not
# remember where it was installed), then builds and runs a C consumer through pkg-config, a
# C++ consumer through find_package(velmor CONFIG), and the installed velmor tool. With
# VELMOR_PYTHON set, the READMEs' Python examples run against the installed Python package too.
#
#   check_install.sh BUILD_DIR WORK_DIR VERSION C_COMPILER CXX_COMPILER [SANITIZE_FLAGS]
set -euo pipefail
build=$1 work=$2 version=$3 cc=$4 cxx=$5 sanitize=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
# The consumers are configured with the same CMake and generator as the tree under test.
cmake=${VELMOR_CMAKE:-cmake}
generator=(${VELMOR_GENERATOR:+-G "$VELMOR_GENERATOR"} ${VELMOR_MAKE_PROGRAM:+-DCMAKE_MAKE_PROGRAM="$VELMOR_MAKE_PROGRAM"})

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

for f in include/velmor/velmor.h include/velmor/velmor.hpp include/velmor/memory.hpp \
  include/velmor/component_entry.hpp bin/velmor; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
lib=$(find "$prefix" -name 'libvelmor.so.*.*.*' -print -quit)
[ -n "$lib" ] || { echo "no versioned libvelmor.so installed" >&2; exit 1; }
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libvelmor.so.${version%%.*}" ] || { echo "SONAME is '$soname'" >&2; exit 1; }
[ "$(basename "$lib")" = "libvelmor.so.$version" ] || { echo "library file $lib" >&2; exit 1; }

# C through pkg-config
pc=$(find "$prefix" -name velmor.pc -print -quit)
export PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(pkg-config --modversion velmor)" = "$version" ] || { echo "velmor.pc version" >&2; exit 1; }
pkg-config --libs --static velmor | grep -q -- '-lstdc++' || { echo "no Libs.private" >&2; exit 1; }
libdir=$(pkg-config --variable=libdir velmor)
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $sanitize "$here/consumer.c" -o "$work/c_consumer" \
  $(pkg-config --cflags --libs velmor) -Wl,-rpath,"$libdir"
"$work/c_consumer" "$version"

# libvelmor_spectral: its SONAME, and a C consumer through pkg-config velmor-spectral
spectral_lib=$(find "$prefix" -name 'libvelmor_spectral.so.*.*.*' -print -quit)
[ -n "$spectral_lib" ] || { echo "no versioned libvelmor_spectral.so installed" >&2; exit 1; }
spectral_soname=$(objdump -p "$spectral_lib" | awk '$1 == "SONAME" {print $2}')
[ "$spectral_soname" = "libvelmor_spectral.so.${version%%.*}" ] || { echo "SONAME is '$spectral_soname'" >&2; exit 1; }
[ -e "$prefix/include/velmor/spectral.h" ] && [ -e "$prefix/include/velmor/spectral.hpp" ] && [ -e "$prefix/include/velmor/spectral_memory.hpp" ] || { echo "spectral headers not installed" >&2; exit 1; }
[ "$(pkg-config --modversion velmor-spectral)" = "$version" ] || { echo "velmor-spectral.pc version" >&2; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $sanitize "$here/spectral_consumer.c" -o "$work/spectral_consumer" \
  $(pkg-config --cflags --libs velmor-spectral) -Wl,-rpath,"$libdir"
"$work/spectral_consumer"

# libvelmor_census: its SONAME, and a C consumer through pkg-config velmor-census
census_lib=$(find "$prefix" -name 'libvelmor_census.so.*.*.*' -print -quit)
[ -n "$census_lib" ] || { echo "no versioned libvelmor_census.so installed" >&2; exit 1; }
census_soname=$(objdump -p "$census_lib" | awk '$1 == "SONAME" {print $2}')
[ "$census_soname" = "libvelmor_census.so.${version%%.*}" ] || { echo "SONAME is '$census_soname'" >&2; exit 1; }
[ -e "$prefix/include/velmor/census.h" ] && [ -e "$prefix/include/velmor/census.hpp" ] || { echo "census headers not installed" >&2; exit 1; }
[ "$(pkg-config --modversion velmor-census)" = "$version" ] || { echo "velmor-census.pc version" >&2; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $sanitize "$here/census_consumer.c" -o "$work/census_consumer" \
  $(pkg-config --cflags --libs velmor-census) -Wl,-rpath,"$libdir"
"$work/census_consumer"

# libvelmor_distance: its SONAME, and a C consumer through pkg-config velmor-distance
distance_lib=$(find "$prefix" -name 'libvelmor_distance.so.*.*.*' -print -quit)
[ -n "$distance_lib" ] || { echo "no versioned libvelmor_distance.so installed" >&2; exit 1; }
distance_soname=$(objdump -p "$distance_lib" | awk '$1 == "SONAME" {print $2}')
[ "$distance_soname" = "libvelmor_distance.so.${version%%.*}" ] || { echo "SONAME is '$distance_soname'" >&2; exit 1; }
[ -e "$prefix/include/velmor/distance.h" ] && [ -e "$prefix/include/velmor/distance.hpp" ] || { echo "distance headers not installed" >&2; exit 1; }
[ "$(pkg-config --modversion velmor-distance)" = "$version" ] || { echo "velmor-distance.pc version" >&2; exit 1; }
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $sanitize "$here/distance_consumer.c" -o "$work/distance_consumer" \
  $(pkg-config --cflags --libs velmor-distance) -Wl,-rpath,"$libdir"
"$work/distance_consumer"

# C++ through the CMake package
"$cmake" -S "$here/cxx" -B "$work/cxx" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DWANT_VERSION="$version" >/dev/null
"$cmake" --build "$work/cxx" >/dev/null
"$work/cxx/consumer"
"$work/cxx/spectral_consumer"
"$work/cxx/census_consumer"

# A program that asks for the next major version must not accept this one.
next_major=$(( ${version%%.*} + 1 ))
if "$cmake" -S "$here/cxx" -B "$work/cxx-next" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_CXX_COMPILER="$cxx" -DWANT_VERSION="$next_major.0" >/dev/null 2>&1; then
  echo "find_package(velmor $next_major.0) accepted version $version" >&2
  exit 1
fi

# The installed tool finds the moved library by its relative RUNPATH.
out=$("$prefix/bin/velmor" info 0 0 0 0 5)
grep -q '^nodes *41$' <<<"$out" || { echo "installed velmor tool printed: $out" >&2; exit 1; }
echo "installed tool: ok"

# The installed Python package finds the moved libraries by the relative path it was installed
# with, from outside the checkout.
if [ -n "${VELMOR_PYTHON:-}" ]; then
  init=$(find "$prefix" -path '*/velmor/__init__.py' -print -quit)
  [ -n "$init" ] || { echo "the Python package is not installed" >&2; exit 1; }
  site=$(dirname "$(dirname "$init")")
  "$VELMOR_PYTHON" "$here/python_examples.py" "$here/../.." "$prefix" "$site"
fi
