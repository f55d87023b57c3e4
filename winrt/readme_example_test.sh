#!/usr/bin/env bash
# readme_example_test.sh SOURCE_DIR: the VBScript example of README.md ("Using the component",
# the ```vb block after the line naming winrt/clients/read_tags.vbs) is that file, line for line.
set -euo pipefail
source_dir=${1:?source dir}
example=$(awk '/winrt\/clients\/read_tags\.vbs/ { named = 1 }
               named && /^```vb$/ { inside = 1; next }
               inside && /^```$/ { exit }
               inside { print }' "$source_dir/README.md")
[ -n "$example" ] || { echo "README.md quotes no VBScript example after naming winrt/clients/read_tags.vbs" >&2; exit 1; }
diff -u "$source_dir/winrt/clients/read_tags.vbs" <(printf '%s\n' "$example") \
  || { echo "README.md's VBScript example differs from winrt/clients/read_tags.vbs" >&2; exit 1; }
