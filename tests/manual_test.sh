#!/usr/bin/env bash
# The manual page renders without a single warning, and its index format
# example keeps the tab between the name and the offset.
# usage: manual_test.sh PAGE
set -u
warnings=$(groff -man -ww -z "$1" 2>&1)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
text=$(groff -man -Tascii -P-cbou "$1" 2>/dev/null)
if ! grep -Eq '^ +kestrel {2,}114 u\.nor\.fjord\.1$' <<<"$text"; then
    echo "the index line example lost its tab:"
    grep -n 'u\.nor\.fjord\.1' <<<"$text"
    exit 1
fi
