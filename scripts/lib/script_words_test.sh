#!/usr/bin/env bash
# Every script answers --help with its usage (exit 0) and refuses a word it does not take
# (exit 2, naming the word), both at once: before it builds, installs or binds anything
# (each is cut off after 20 s, far above what an answer takes).
# Usage: script_words_test.sh SOURCE_DIR
set -uo pipefail
source=$(realpath "$1")
# shellcheck source=checks.sh
. "$source/scripts/lib/checks.sh"
scripts=(scripts/demo scripts/demo-linux scripts/test scripts/setup scripts/format scripts/fetch-deb-source
         scripts/wine-run scripts/release scripts/lib/build-nghttp2-mingw release/make_deb.sh)
for script in "${scripts[@]}"; do
  out=$(timeout 20 "$source/$script" --help 2>&1); s=$?
  check "$script --help: its usage, exit 0" eval '[ "$s" -eq 0 ] && [ "$(wc -l <<<"$out")" -ge 2 ]'
  out=$(timeout 20 "$source/$script" --no-such-word 2>&1); s=$?
  check "$script --no-such-word: refused, exit 2" eval '[ "$s" -eq 2 ] &&
    { grep -qF -- --no-such-word <<<"$out" || [ "$script" = scripts/wine-run ]; }'
done
out=$(timeout 20 "$source/scripts/demo" --linux --no-such-word 2>&1); s=$?
check "scripts/demo --linux --no-such-word: refused, exit 2" [ "$s" -eq 2 ]
[ "$failures" -eq 0 ]
