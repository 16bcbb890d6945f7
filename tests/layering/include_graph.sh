#!/usr/bin/env bash
# The build lets each module include only its own folder and the folders of
# the modules it depends on (README, "Layout"). Checked here with the include
# directories the build itself gives each module and each test binary:
#  - which folders every module reaches, against the graph below;
#  - that a deliberate forbidden include fails to compile, for the edges the
#    layering is most likely to grow back.
source "$(dirname "$0")/layering.bash"
against="the graph"

folders="platform foundation params dsp codec net control audio web app"
# What each module may reach: its declared dependencies and theirs.
declare -A reach=(
  [platform]=""
  [foundation]="platform"
  [params]="foundation platform"
  [dsp]="foundation platform"
  [codec]="foundation platform"
  [net]="codec foundation platform"
  [control]="net codec dsp foundation platform"
  [audio]="control net codec dsp foundation platform"
  [web]="params audio control net codec dsp foundation platform"
  [app]="web params audio control net codec dsp foundation platform"
)

for f in $folders; do add_probe "$f" "$(first_header "$f")"; done

for f in $folders; do
  check_reach "kovalink_$f" "$f ${reach[$f]}"
  # A test binary reaches what its folder's library reaches.
  if grep -q "^test_$f " "$dirs_file"; then
    check_reach "test_$f" "$f ${reach[$f]}"
  fi
done

# Forbidden includes, compiled as the module compiles its own files: each must
# fail because the header is not found, while the module's own header builds.
forbidden=(
  "params audio/demodulator.h"
  "params net/network_interface_list.h"
  "control audio/demodulator.h"
  "codec net/sender.h"
  "foundation params/param.h"
  "dsp codec/bit_writer.h"
)
for row in "${forbidden[@]}"; do
  read -r module header <<<"$row"
  own=$(first_header "$module")
  check_own "kovalink_$module" "$module" "$own"
  check_refused "kovalink_$module" "$module" "$own" "$header"
done

# No source names an include path with ".." in it: it would step out of
# the folders its module reaches.
mapfile -t sources < <(cd "$source_dir" && for f in $folders tests bench tools; do
  find "$source_dir/$f" \( -name '*.h' -o -name '*.cpp' \) -not -path '*/node_modules/*'
done)
check_plain_includes "${sources[@]}"

finish_check "include graph as declared"
