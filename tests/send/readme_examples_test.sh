#!/usr/bin/env bash
# The README's "From a script" examples run as written, from a folder whose build/ is this build
# tree, under a user name of their own so that their /tmp paths are theirs alone.
# Usage: readme_examples_test.sh README BUILD-DIR
set -euo pipefail
readme=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work" /tmp/kestrano-"$user"-*' EXIT
user=readme-test-$$
ln -s "$build" "$work/build"
# The section's code blocks: its lines indented by four spaces, without the indent.
script=$(awk '/^## /{inside = ($0 == "## From a script")} inside && /^    /{print substr($0, 5)}' \
    "$readme")
if [ -z "$script" ]; then
    echo "no examples in the README's \"From a script\""
    exit 1
fi
printf '%s\n' "$script"
echo "---"
cd "$work"
USER=$user bash -euo pipefail -c "trap 'kill \$(jobs -p) 2>/dev/null || true' EXIT
$script"
