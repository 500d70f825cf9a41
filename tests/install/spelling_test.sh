#!/usr/bin/env bash
# Spelling in the sources, the manual pages, the documents and the package's
# files, as codespell sees it. codespell-ignore.txt beside this script lists
# the words that are right here though codespell knows them as misspellings:
# ANS (the graphics mode of a drop file), WONT (a telnet command), pieces of
# names (kNo, kOwn, StartIn, hasTable, upTo) and of test strings ("\nd",
# "\nin", a name cut at "thi").
# Exits 77 (skipped) where codespell is missing.
#
#   tests/install/spelling_test.sh SOURCE_DIR
set -euo pipefail

source=$(cd "${1:?usage: spelling_test.sh SOURCE_DIR}" && pwd)
if ! command -v codespell >/dev/null; then
  echo "SKIP: no codespell here (scripts/install-deps.sh installs it): spelling is not checked"
  exit 77
fi
cd "$source"
paths=()
for path in src man docs packaging tests cmake scripts demo bench fuzz .ci \
  README.md CMakeLists.txt Makefile; do
  [[ -e $path ]] && paths+=("$path")
done
# Not text of ours: installed modules, the font, fuzz inputs, and the door's
# code page 437 screen.
if ! codespell --ignore-words "$source/tests/install/codespell-ignore.txt" \
  --skip '*/node_modules/*,*.ttf,*/corpus/*,*.pcb,package-lock.json,codespell-ignore.txt' \
  "${paths[@]}"; then
  echo "FAIL: codespell found misspellings (fix them, or add a word that is right here to" \
    "tests/install/codespell-ignore.txt)" >&2
  exit 1
fi
echo "codespell: no misspellings"
