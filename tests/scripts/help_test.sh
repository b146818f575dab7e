#!/usr/bin/env bash
# Runs every script of scripts/ that offers --help with it: exit status 0, a text that starts with
# what the script does (its opening comment, or its usage line), no line of the script's own code,
# and nothing built or run.
set -euo pipefail
source_dir=$1
failed=0
for name in build test demo bootstrap screenshots engine-coverage; do
  script="$source_dir/scripts/$name"
  out=$(timeout 20 "$script" --help 2>&1) || { echo "scripts/$name --help: exit status $?"; failed=1; continue; }
  case "$out" in
    *"set -e"*|*"cmake"*"-S"*|*"Built target"*)
      echo "scripts/$name --help shows more than its help:"; echo "$out"; failed=1 ;;
  esac
  first=$(printf '%s\n' "$out" | head -n 1)
  opening=$(sed -n '2s/^# \{0,1\}//p' "$script")
  if [[ $first != "$opening" && $first != "Usage: scripts/$name"* ]]; then
    echo "scripts/$name --help does not start with what the script does: $first"
    failed=1
  fi
done
exit "$failed"
