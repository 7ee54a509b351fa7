#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what clang-format makes of it with the
# tree's .clang-format; prints what would change.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' |
  xargs -0 clang-format --dry-run -Werror
