#!/usr/bin/env bash
# The bash completion offers every command orvanectl's help lists, and the words of each command.
set -euo pipefail
completion=$1 orvanectl=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# shellcheck source=/dev/null
source "$completion"
complete_words() { # the words typed so far, the last one being completed
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _orvanectl
    printf '%s\n' "${COMPREPLY[@]}" | sort
}
listed=$("$orvanectl" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF && !/^Commands:/ {print $1}' | sort)
[ -n "$listed" ] || fail "no commands in orvanectl --help"
offered=$(complete_words orvanectl "" | grep -v '^--')
[ "$offered" = "$listed" ] || fail "completion offers '$offered' but --help lists '$listed'"
[ "$(complete_words orvanectl help "")" = "$listed" ] || fail "help COMMAND does not offer the commands"
[ "$(complete_words orvanectl pro | tr '\n' ' ')" = "proximity " ] || fail "a prefix is not completed"
[ "$(complete_words orvanectl proximity "" | tr '\n' ' ')" = "auto off on " ] || fail "proximity words"
[ "$(complete_words orvanectl halolight "" | tr '\n' ' ')" = "bri fill off on picture set status " ] || fail "halolight words"
# The halolight subcommands are the ones help halolight names.
for word in status picture fill set bri on off; do
  "$orvanectl" help halolight | grep -q "orvanectl halolight $word" || fail "help halolight lacks $word"
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
touch "$dir/config.json"
[ "$(complete_words orvanectl load_lh_config "$dir/con")" = "$dir/config.json" ] || fail "paths for load_lh_config"
echo "1 passed, 0 failed"
