#!/usr/bin/env bash
# The program uses POSIX interfaces only: every source compiles against the C
# library's POSIX declarations alone, without its GNU extensions, and with LLVM's
# C++ library, as on the BSDs and macOS. A Linux extra must sit behind a guard
# that is off there.
# usage: posix_interfaces_test.sh SOURCE_DIR
set -u
source=$1
compiler=$(command -v clang++) || { echo "skipped: clang++ is missing"; exit 77; }
failed=0
for file in "$source"/src/*.cpp "$source"/src/*/*.cpp; do
    "$compiler" -stdlib=libc++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
        -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L -D_XOPEN_SOURCE=700 \
        -I"$source/src" -I"$source/src/lookup" -I"$source/src/rebuild" \
        -include "$source/tests/posix_prelude.h" "$file" || failed=1
done
exit $failed
