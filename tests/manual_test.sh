#!/usr/bin/env bash
# The manual page renders without a single warning or a request shown as text,
# and its index format example keeps the tab between the name and the offset.
# usage: manual_test.sh PAGE
set -u
warnings=$(groff -man -ww -z "$1" 2>&1)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
text=$(groff -man -Tascii -P-cbou "$1" 2>/dev/null)
# A request that groff took for text, such as a stray "..TP", is shown as it is.
if grep -En '(^|[^[:alnum:]])\.(TP|TQ|PP|IP|RS|RE|BI|IB|BR|RB|B|I|EX|EE|SH|SS|PD|ta|br|sp)( |$)' \
    <<<"$text"; then
    echo "a roff request is rendered as text"
    exit 1
fi
if ! grep -Eq '^ +kestrel {2,}114 u\.nor\.fjord\.1$' <<<"$text"; then
    echo "the index line example lost its tab:"
    grep -n 'u\.nor\.fjord\.1' <<<"$text"
    exit 1
fi
