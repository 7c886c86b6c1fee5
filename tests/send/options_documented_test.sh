#!/usr/bin/env bash
# Every option kestrano-send's --help names is in its man page and in its bash completion, and the
# completion offers no option --help does not name.
# Usage: options_documented_test.sh KESTRANO-SEND MAN-PAGE COMPLETION
set -euo pipefail
send=$1
page=$2
completion=$3

# The options --help names: each --long one anywhere in its text, each short one where it stands
# as an option ("-q, --quiet").
help=$("$send" --help)
options=$( { grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help"
             grep -oE -- '(^|[[:space:]])-[a-zA-Z],' <<<"$help" | tr -d ' ,'; } | sort -u)
if [ "$(wc -l <<<"$options")" -lt 20 ]; then
    printf 'too few options found in --help:\n%s\n' "$options"
    exit 1
fi

# The man page's source writes a dash as \-.
man_text=$(sed 's/\\-/-/g' "$page")
# The words the completion offers for an option: the quoted word list that starts with one.
offered=$(tr '\n' ' ' <"$completion" | grep -oE -- "compgen -W '-[^']*'" | sed "s/^compgen -W '//; s/'\$//" \
    | tr -s ' ' '\n' | grep -E -- '^-' | sort -u)
status=0
for option in $options; do
    if ! grep -qE -- "(^|[^a-zA-Z0-9-])$option([^a-zA-Z0-9-]|\$)" <<<"$man_text"; then
        echo "not in the man page: $option"
        status=1
    fi
    if ! grep -qxF -- "$option" <<<"$offered"; then
        echo "not offered by the completion: $option"
        status=1
    fi
done
for option in $offered; do
    if ! grep -qxF -- "$option" <<<"$options"; then
        echo "offered by the completion, not in --help: $option"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$(wc -l <<<"$options") options, all documented and offered"
exit $status
