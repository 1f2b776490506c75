#!/usr/bin/env bash
# The manual page renders without a single warning.
# usage: manual_test.sh PAGE
set -u
warnings=$(groff -man -ww -z "$1" 2>&1)
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
