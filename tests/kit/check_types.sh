#!/usr/bin/env bash
# Type-checks the page kit's declarations: compiles an example page and a file
# of refused mistakes with `tsc --noEmit --strict`, and checks that the
# declarations name exactly the commands the command table holds.
# Usage: check_types.sh <command list> <source root> <npm folder>
# The command list is generated from the table at build time (tools/command_names).
set -euo pipefail
names_file="$1"
root="$2"
npm_dir="$3"
ts_version=5.6.3

mkdir -p "$npm_dir"
tsc="$npm_dir/node_modules/typescript/bin/tsc"
installed() {
  [ -f "$npm_dir/node_modules/typescript/package.json" ] &&
    node -e 'const fs = require("fs");
      process.exit(JSON.parse(fs.readFileSync(process.argv[1], "utf8")).version === process.argv[2] ? 0 : 1)' \
      "$npm_dir/node_modules/typescript/package.json" "$ts_version"
}
if ! installed; then
  # One install at a time into the shared build folder.
  exec 9>"$npm_dir/.install.lock"
  flock 9
  if ! installed; then
    npm install --prefix "$npm_dir" --no-save --no-audit --no-fund --no-package-lock "typescript@$ts_version" >&2
  fi
  flock -u 9
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/orbin_kit_types.XXXXXX")"
trap 'rm -rf "$work"' EXIT

mapfile -t names < "$names_file"
if [ "${#names[@]}" -eq 0 ]; then
  echo "$names_file lists no command" >&2
  exit 1
fi
dups="$(printf '%s\n' "${names[@]}" | sort | uniq -d)"
if [ -n "$dups" ]; then
  echo "the command table holds these names twice: $dups" >&2
  exit 1
fi

{
  echo "// Generated from the command table by check_types.sh."
  echo "import type { Commands } from '$root/html/js/orbin.js';"
  printf 'type TableNames =\n'
  for n in "${names[@]}"; do printf '  | "%s"\n' "$n"; done
  echo ';'
  echo '// Each of these fails with the names that differ.'
  echo "export const inTableNotDeclared: [Exclude<TableNames, keyof Commands>] extends [never] ? 'ok' : Exclude<TableNames, keyof Commands> = 'ok';"
  echo "export const declaredNotInTable: [Exclude<keyof Commands, TableNames>] extends [never] ? 'ok' : Exclude<keyof Commands, TableNames> = 'ok';"
} > "$work/names_check.ts"

node "$tsc" --version
node "$tsc" --noEmit --strict --target es2020 --module esnext --moduleResolution bundler --lib es2020,dom \
  --forceConsistentCasingInFileNames \
  "$root/tests/kit/example_page.ts" "$root/tests/kit/misuse.ts" "$work/names_check.ts"
echo "declarations valid; they name the ${#names[@]} commands of the table"
