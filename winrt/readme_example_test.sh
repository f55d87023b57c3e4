#!/usr/bin/env bash
# readme_example_test.sh SOURCE_DIR: the VBScript example of README.md is the script that the
# mingw tests run, and the lines README.md says it prints are the lines those tests expect:
#  - the ```vb block after the line naming winrt/clients/read_tags.vbs is that file;
#  - the ```text block after the line naming winrt/clients/read_tags.vbs.expected is that file.
set -euo pipefail
source_dir=${1:?source dir}
failed=0
# quoted_after NAME FENCE: the first FENCE block after the first line naming NAME.
quoted_after() {
  awk -v name="$1" -v fence="$2" 'index($0, name) { named = 1 }
                                  named && $0 == fence { inside = 1; next }
                                  inside && /^```$/ { exit }
                                  inside { print }' "$source_dir/README.md"
}
check() {  # check FILE FENCE
  local quoted
  quoted=$(quoted_after "$1" "$2")
  if [ -z "$quoted" ]; then
    echo "README.md quotes no $2 block after naming $1" >&2; failed=1; return
  fi
  diff -u "$source_dir/$1" <(printf '%s\n' "$quoted") >&2 || { echo "README.md's quote differs from $1" >&2; failed=1; }
}
check winrt/clients/read_tags.vbs '```vb'
check winrt/clients/read_tags.vbs.expected '```text'
exit $failed
