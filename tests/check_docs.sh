#!/usr/bin/env bash
# The docs name only what exists. In README.md and docs/*.md:
#   - every path of the tree written in backticks, in a code block or as a link exists
#     (<name> and * stand for any one name);
#   - every key in the first column of a table headed "key" is a string in the code;
#   - every command in the first column of a table headed "command" is one the control pipe
#     takes: its words before the first <argument> are a command of the command table in
#     driver/, or a prefix command of it followed by a word its handler compares.
# Usage: check_docs.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: check_docs.sh SOURCE_DIR}" || exit 1

failures=0
fail() {
    echo "$1: $2" >&2
    failures=$((failures + 1))
}

# Top-level entries of the tree: a path is checked only when it starts with one of them, so that
# build outputs, installed paths and system paths in the text are left alone.
declare -A top=()
for entry in *; do
    case $entry in build | build-*) continue ;; esac
    top[$entry]=1
done

check_path() { # doc, token
    local doc=$1 token=$2
    token=${token%%[.,;:)]}
    [[ $token == [!/]*/* && $token != *://* ]] || return 0
    [[ -n ${top[${token%%/*}]:-} ]] || return 0
    local pattern
    pattern=$(sed -E 's/<[^>]*>/*/g' <<<"$token")
    if [[ $pattern == *'*'* ]]; then
        compgen -G "$pattern" >/dev/null || fail "$doc" "no file matches $token"
    elif [[ ! -e $pattern ]]; then
        fail "$doc" "no such file or folder: $token"
    fi
}

sources=(driver host proximity ipd halolight control platform tools)

check_key() { # doc, key
    grep -rqF --include='*.cpp' --include='*.h' --include='*.conf' "\"$2\"" "${sources[@]}" ||
        fail "$1" "settings key \"$2\" is not in the code"
}

literal_in() { # text, files...: the text as a whole string, or as the start of one followed by a blank
    local text=$1
    shift
    grep -qF -e "\"$text\"" -e "\"$text " "$@" 2>/dev/null
}

check_command() { # doc, command as written
    local doc=$1 words=() word all
    read -ra all <<<"$2"
    for word in "${all[@]}"; do
        [[ $word == \<* || $word == \[* ]] && break
        words+=("$word")
    done
    local phrase="${words[*]}"
    [[ -n $phrase ]] || return 0
    local table=(driver/*.cpp)
    literal_in "$phrase" "${table[@]}" && return 0
    if ((${#words[@]} > 1)); then
        local rest="${words[*]:1}"
        if grep -qF "\"${words[0]} \"" "${table[@]}" &&
            grep -rqF --include='*.cpp' -e "\"$rest\"" -e "\"$rest " "${sources[@]}"; then
            return 0
        fi
    fi
    fail "$doc" "command \"$phrase\" is not taken by the control pipe"
}

for doc in README.md docs/*.md; do
    [[ -f $doc ]] || continue
    in_code=0
    table=""
    while IFS= read -r line; do
        if [[ $line == '```'* ]]; then
            in_code=$((1 - in_code))
            continue
        fi
        if ((in_code)); then
            read -ra tokens <<<"$line"
            for token in "${tokens[@]}"; do
                check_path "$doc" "$token"
            done
            continue
        fi
        # Tables: the header row names the kind of the first column.
        if [[ $line == '|'* ]]; then
            first=$(cut -d'|' -f2 <<<"$line" | sed -E 's/^ +| +$//g')
            if [[ -z $table ]]; then
                table=$(tr '[:upper:]' '[:lower:]' <<<"$first")
                [[ $table == key || $table == command ]] || table=other
            elif [[ $first != -* && $first == '`'*'`'* ]]; then
                cell=${first#\`}
                cell=${cell%%\`*}
                case $table in
                key) check_key "$doc" "$cell" ;;
                command) check_command "$doc" "$cell" ;;
                esac
            fi
        else
            table=""
        fi
        while IFS= read -r quoted; do
            read -ra tokens <<<"${quoted//\`/}"
            for token in "${tokens[@]}"; do
                check_path "$doc" "$token"
            done
        done < <(grep -oE '`[^`]+`' <<<"$line")
        while IFS= read -r link; do
            link=${link#](}
            link=${link%%#*}
            [[ -n $link && $link != *://* ]] || continue
            [[ -e $(dirname "$doc")/$link ]] || fail "$doc" "link to a missing file: $link"
        done < <(grep -oE '\]\([^)]+' <<<"$line")
    done <"$doc"
done

if ((failures)); then
    echo "$failures name(s) in the docs that the tree no longer has" >&2
    exit 1
fi
echo "docs: every file, settings key and command they name exists"
