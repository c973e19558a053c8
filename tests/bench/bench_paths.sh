# The benchmarks' common arguments, sourced from the project's folder:
#   [GAUGEHOST] [GAUGES] [PANEL_CFG], by default those the main command built,
# and a scratch folder $work that the sourcing script removes.
gaugehost="${1:-dist/host/gaugehost}"
gauges="${2:-dist/gauges}"
layout="${3:-$(ls dist/release/korvan-gauges-*/panel_snippet.cfg | head -1)}"
work=$(mktemp -d)
