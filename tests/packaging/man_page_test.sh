#!/bin/sh
# An installed man page renders without a warning from man or groff in the POSIX locale (LANG
# unset, as on a minimal system, where groff has no Cyrillic) and in UTF-8, and its NAME line
# reads as whatis wants. Skipped (77) where man-db is not installed.
set -eu
page=$1
command -v man >/dev/null && command -v lexgrog >/dev/null || { echo "no man-db: skipped"; exit 77; }
failed=0
for locale in C C.UTF-8; do
    warnings=$(env -u LANGUAGE LC_ALL=$locale LANG= MANWIDTH=80 man --warnings -l "$page" 2>&1 \
        >/dev/null)
    if [ -n "$warnings" ]; then
        echo "in the locale $locale:"
        printf '%s\n' "$warnings"
        failed=1
    fi
done
lexgrog "$page"
exit "$failed"
