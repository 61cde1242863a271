#!/usr/bin/env bash
# Sources the bash completion and asks it what the shell would, as Tab does: commands, options,
# the stored project names (from a scratch store) and a project's entry indexes.
#   completion_test.sh COMPLETION TANDEMIR_CLI
set -uo pipefail
COMPLETION=$1
CLI=$2
SCRATCH=$(mktemp -d /tmp/tandemir-completion.XXXX)
trap 'rm -rf "$SCRATCH"' EXIT
export HOME=$SCRATCH/home XDG_CONFIG_HOME=$SCRATCH/config
unset TANDEMIR_REGISTRY
mkdir -p "$HOME"
failures=0

# shellcheck source=/dev/null
source "$COMPLETION" || { echo "FAIL: sourcing the completion" >&2; exit 1; }
[ "$(complete -p tandemir-cli)" = "complete -F _tandemir_cli tandemir-cli" ] ||
  { echo "FAIL: no completion registered for tandemir-cli" >&2; failures=$((failures + 1)); }

# expect 'WORDS' 'CANDIDATES...': completes the last of WORDS (the program being $CLI).
expect() {
  local line=$1 want=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=('')
  COMP_WORDS[0]=$CLI
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tandemir_cli
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' completed to '$got', not '$want'" >&2
    failures=$((failures + 1))
  fi
}

expect 'tandemir-cli sy' 'sync'
expect 'tandemir-cli ' 'add check delete exclude export help import list pairs remove rename serve set show sync'
expect 'tandemir-cli --store /tmp/x.db rem' 'remove'
expect 'tandemir-cli --v' '--version'
expect 'tandemir-cli sync Docs --' '--all --create-roots --dry-run --exact-hours --exclude --exit-code --help --json --log --no-log --quiet --remote-program --skip-deleted --store'
expect 'tandemir-cli sync --exclude build/ Docs --sk' '--skip-deleted'
expect 'tandemir-cli sync Docs --exclude ' ''
expect 'tandemir-cli set Docs keep-' 'keep-replaced keep-versions'
expect 'tandemir-cli set Docs keep-replaced o' 'off on'
expect 'tandemir-cli exclude Docs ' 'add list remove suggested'
expect 'tandemir-cli sync Docs --log /tm' '/tmp'
expect 'tandemir-cli sync --log /tmp/x.log Do' ''
expect 'tandemir-cli import a.reg --k' '--keep-foreign'
expect 'tandemir-cli add Docs --s' '--store --subdirs'
expect 'tandemir-cli help ch' 'check'

# Each command the usage lists completes to the options its usage line names.
while read -r command usage; do
  # shellcheck disable=SC2046
  want=$(printf '%s\n' --help --store $(grep -o '\[--[a-z0-9-]*' <<<"$usage" | tr -d '[') |
    LC_ALL=C sort | paste -sd' ')
  expect "tandemir-cli $command --" "$want"
done < <("$CLI" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) /\1 /p')

# No store yet: no names, and asking does not create one.
expect 'tandemir-cli sync ' ''
if [ -e "$XDG_CONFIG_HOME/tandemir/registry.db" ]; then
  echo "FAIL: completing a project name created the store" >&2
  failures=$((failures + 1))
fi

# Names from the default store, from $TANDEMIR_REGISTRY, and from --store on the line.
mkdir -p "$SCRATCH/a" "$SCRATCH/b"
"$CLI" add Docs "$SCRATCH/a/" "$SCRATCH/b" >/dev/null
"$CLI" add Docs "$SCRATCH/b/" "$SCRATCH/a" >/dev/null
"$CLI" add 'My Photos' "$SCRATCH/a/" "$SCRATCH/b" >/dev/null
"$CLI" --store "$SCRATCH/other.db" add Dishes "$SCRATCH/a/" "$SCRATCH/b" >/dev/null
expect 'tandemir-cli check D' 'Docs'
expect 'tandemir-cli show ' 'Docs My\ Photos'
expect 'tandemir-cli remove Docs ' '0 1'
expect 'tandemir-cli sync Docs ' ''
expect "tandemir-cli --store $SCRATCH/other.db sync D" 'Dishes'
TANDEMIR_REGISTRY=$SCRATCH/other.db expect 'tandemir-cli pairs ' 'Dishes'

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "every completion as expected"
