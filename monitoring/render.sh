#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders the mixin into rules.yml, alerts.yml and dashboard.json.
#   render.sh [OUTDIR [CONFIG]]
# OUTDIR defaults to this directory (the checked-in files); CONFIG is a
# jsonnet object merged into _config, e.g. '{ jobName: "iscsi" }'.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
config=${2:-'{}'}
jsonnet=${JSONNET:-jsonnet}
command -v "$jsonnet" >/dev/null || { echo "render.sh: jsonnet not found (Debian package jsonnet)" >&2; exit 2; }
mkdir -p "$out"
header='# Generated from monitoring/mixin.libsonnet by monitoring/render.sh: edit those, not this.'
render() {  # field, output file, manifest
  local tmp
  tmp=$(mktemp "$out/.render.XXXXXX")
  if ! { [ "$3" = json ] || echo "$header"; } >"$tmp" ||
     ! "$jsonnet" -J "$here" -S --ext-code "config=$config" -e "
      local m = (import 'mixin.libsonnet') + { _config+:: std.extVar('config') };
      local v = $1;
      if '$3' == 'json' then std.manifestJsonEx(v, '  ') + '\n'
      else std.manifestYamlDoc(v, indent_array_in_object=true, quote_keys=false)" >>"$tmp"; then
    rm -f "$tmp"
    exit 1
  fi
  mv "$tmp" "$out/$2"
}
render m.prometheusRules rules.yml yaml
render m.prometheusAlerts alerts.yml yaml
render "m.grafanaDashboards['tarniscsitop.json']" dashboard.json json
