#!/bin/bash
# Sources veltrano-render's bash completion with bash-completion's own library and checks what
# it offers, as a user pressing Tab after the given words would see it.
# Usage: completion_test.sh COMPLETION_FILE
set -u
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "completion_test: $library missing (bash-completion)" >&2; exit 1; }
# bash_completion reads its settings with unset variables around: source it before set -u.
set +u
# shellcheck source=/dev/null
. "$library"
# shellcheck source=/dev/null
. "$1"
# Outside a real completion, compopt only complains; what it would set is not under test.
compopt() { :; }
set -u

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir covers
touch cover.png look.json notes.txt covers/a.jpg

failures=0
# expect "WORDS ..." "OFFERS": the words typed (the last one being completed, '' for an empty
# one) and the sorted offers, separated by spaces.
expect() {
    local line=$1 want=$2
    local -a typed
    read -r -a typed <<<"$line"
    [[ $line == *' ' ]] && typed+=("")
    COMP_WORDS=("${typed[@]}")
    COMP_CWORD=$((${#typed[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _comp_veltrano_render veltrano-render "${typed[-1]}" "${typed[-2]:-}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offered '$got', expected '$want'"
        failures=$((failures + 1))
    fi
}

expect "veltrano-render --cor" "--corner"
expect "veltrano-render --max-connections" "--max-connections --max-connections-per-client"
expect "veltrano-render --prog" "--progress="
expect "veltrano-render --corner " "left right"
expect "veltrano-render --format w" "webp"
expect "veltrano-render --frame " "box studio"
expect "veltrano-render --progress=p" "plain"
expect "veltrano-render --progress " "auto bar none plain"
expect "veltrano-render --samples 1" "16"
expect "veltrano-render --samples " "16 4 64 8"
expect "veltrano-render --main co" "cover.png covers"
expect "veltrano-render --settings " "covers look.json"
expect "veltrano-render -o no" "notes.txt"
expect "veltrano-render --y " ""
expect "veltrano-render --trim=" ""
expect "veltrano-render --trim --ver" "--verbose --version"
expect "veltrano-render --serve --jo" "--jobs"

if ((failures)); then
    echo "completion_test: $failures failed"
    exit 1
fi
echo "completion_test: all passed"
