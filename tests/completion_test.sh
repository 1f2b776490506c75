#!/usr/bin/env bash
# The words typed hold their tildes and $(...) unexpanded, as typed.
# shellcheck disable=SC2016,SC2088
# Sources the completion script and calls its completion function on command
# lines typed at the sample index; site names come from the program in PROGRAM_DIR.
# usage: completion_test.sh SCRIPT CONFIG_DIR SOURCE_DIR PROGRAM_DIR
set -u
script=$1 config=$2 source=$3
PATH=$4:$PATH
index=$source/examples/sitecard
cp "$index" "$config/completion-$$.idx"
links_dir=$(mktemp -d)
printf 'ihnp4\t0 x\nihnp4\t9 x\nkestrel\t0 y\n' >"$links_dir/idx.links"
cp "$index" "$links_dir/idx"
home_dir=$(mktemp -d)
trap 'rm -f "$config/completion-$$.idx"; rm -rf "$home_dir" "$links_dir"' EXIT
cp "$index" "$home_dir/m92.idx"
# shellcheck disable=SC1090
source "$script"
failures=0

complete_line() { # words... (the last is the word being completed)
    COMP_WORDS=(sitecard "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _sitecard
    printf '%s\n' "${COMPREPLY[*]}"
}

expect() { # expected words...
    local want=$1 got
    shift
    got=$(complete_line "$@")
    if [ "$got" != "$want" ]; then
        printf 'FAIL: sitecard %s<TAB>\n  want: %s\n  got:  %s\n' "$*" "$want" "$got"
        failures=$((failures + 1))
    fi
}

cd "$source/examples" || exit 1
expect "kestrel" -d "$index" k
expect "kestrel" -fd "$index" K
expect "" -d "$index" K
expect "kestrel" -l -d "$index" k
expect "fulmar fulmar.vale.nor" -d "$index" ful
expect "kestrel" -H -d "$index" k
expect "osprey osprey.fjord.nor" -r -d"$index" os
expect ".fjord.nor .nor .vale.nor" -rd "$index" .
expect "" -d "$index" zzz
expect "" -d "$index" -fs k
expect "" -d "$index" -s x k
expect "heron" -d "completion-$$.idx" he
# -n, with -H too, completes the names of the links index beside the index.
expect "ihnp4" -n -d "$links_dir/idx" i
expect "" -d "$links_dir/idx" i
expect "kestrel" -fnd "$links_dir/idx" K
expect "ihnp4" -n -H -d "$links_dir/idx" i
expect "ihnp4" -Hnd "$links_dir/idx" i
expect "" -C -d "$index" k
expect "-a -C -d -f -H -i -l -n -p -r -s -w -- --help --json --version" -
expect "-- --help --json --version" --
# --json holds an n, and is no -n.
expect "kestrel" --json -d "$index" k
expect "-r" -d "$index" -r
# After -d, a name without a leading '.' or '/' is an index file in the
# configuration directory; others are paths.
expect "completion-$$.idx" -d "completion-$$"
expect "" -d ma
expect "./maps" -d ./ma
expect "$source/examples/maps" -d "$source/examples/ma"
# After --, every word is a site name.
expect "kestrel" -d "$index" -- k
expect "" -d "$index" -- -
expect "" -- -d
expect "maps" -i ma
expect "maps" -ri -d "$index" ma
expect "maps" -p -i ma
expect "maps" -pi ma
expect "" -d "$source/none" k
# An index after a leading tilde lies in that home directory, as the shell
# hands it to sitecard; joined to -d, the tilde is no home directory. A user's
# home is looked up, not evaluated (getent stands in for the password file).
cd "$home_dir" || exit 1
HOME=$home_dir
getent() {
    [[ $1 == passwd && $2 == mapkeeper ]] && printf 'mapkeeper:x:1000:1000::%s:/bin/sh\n' "$home_dir"
}
expect "kestrel" -d "~/m92.idx" k
expect "kestrel" -d "~mapkeeper/m92.idx" k
expect "kestrel" -fd "~mapkeeper/m92.idx" K
expect "" -d "~nobody/m92.idx" k
expect "" -d~/m92.idx k
expect "" -d '~$(touch evaluated)/m92.idx' k
expect "" -d '~`touch evaluated`/m92.idx' k
[ ! -e evaluated ] || { echo "FAIL: a user name was evaluated"; failures=$((failures + 1)); }
expect "~/m92.idx" -d "~/m9"

if [ "$failures" -ne 0 ]; then
    echo "$failures completion cases failed"
    exit 1
fi
echo "all completion cases passed"
