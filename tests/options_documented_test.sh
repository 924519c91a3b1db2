#!/bin/sh
# Every option veltrano-render's --help names is in its manual page and in its bash completion,
# so neither falls behind when an option is added.
# Usage: options_documented_test.sh VELTRANO_RENDER MANUAL_PAGE COMPLETION_FILE
set -eu
options=$("$1" --help | grep -oE '(^|[ [(])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u)
[ -n "$options" ] || { echo "no options found in --help" >&2; exit 1; }
missing=0
for option in $options; do
  # The manual page writes a dash as \- in option names.
  roff=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
  if ! grep -qE -- "${roff}([^a-z\\\\-]|$)" "$2"; then
    echo "the manual page lacks $option"
    missing=$((missing + 1))
  fi
  if ! grep -qE -- "(^|[ '|])${option}([ =|)']|$)" "$3"; then
    echo "the completion lacks $option"
    missing=$((missing + 1))
  fi
done
[ "$missing" -eq 0 ] || exit 1
echo "options_documented: $(echo "$options" | wc -l) options in both"
