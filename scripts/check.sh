#!/bin/bash
# The project's static checks, each of which fails the run: formatting (clang-format), the
# scripts (shellcheck) and the C++ of the tool, the image and the test helpers (clang-tidy,
# against BUILD's compile_commands.json).
# Installs the checkers when they are missing (scripts/build-deps.sh test).
#   check.sh BUILD
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "$1")
cd "$project"

mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
mapfile -t scripts < <(git ls-files '*.sh' tests/fake-docker)
mapfile -t sources < <(git ls-files 'docker-trelvik/*.cpp' 'sandbox/*.cpp' 'judge/*.cpp' 'tests/support/*.cpp')

failed=0
echo "clang-format: ${#cxx[@]} files" >&2
clang-format --dry-run --Werror "${cxx[@]}" || failed=1

bash scripts/build-deps.sh test
echo "shellcheck: ${#scripts[@]} files" >&2
shellcheck -x -P SCRIPTDIR -S warning -f gcc "${scripts[@]}" || failed=1

# The recipe's interface: every name it exports is defined in its block, and every consumer takes
# only exported names (shellcheck follows the whole script, so it cannot tell).
recipe=$(sed -n '/^# <recipe>/,/^# <\/recipe>/p' docker-trelvik/trelvik.sh)
read -r -a exports <<<"$(sed -n 's/^# Exports: //p' <<<"$recipe")"
echo "recipe: ${#exports[@]} names" >&2
for name in "${exports[@]}"; do
  if ! grep -qE "(^|[[:space:]])$name(=|\(\))" <<<"$recipe"; then
    echo "docker-trelvik/trelvik.sh: the recipe exports $name but does not define it" >&2
    failed=1
  fi
done
for consumer in judge/container/trelvik-judge.sh sandbox/early-compile.sh; do
  read -r -a taken <<<"$(sed -n 's/^# From the recipe: //p' "$consumer")"
  for name in "${taken[@]}"; do
    if [[ " ${exports[*]} " != *" $name "* ]]; then
      echo "$consumer: takes $name, which the recipe does not export" >&2
      failed=1
    fi
  done
done

echo "clang-tidy: ${#sources[@]} files" >&2
tidy=$(printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2>/dev/null | grep -E 'warning:|error:' || true)
if [ -n "$tidy" ]; then
  echo "$tidy" >&2
  failed=1
fi
if [ "$failed" != 0 ]; then echo "check.sh: the static checks failed" >&2; fi
exit "$failed"
