// SPDX-License-Identifier: Apache-2.0
// The on-call dashboard. Two data sources: `global`, the store the shards
// remote-write to (the fleet row, from the per-appliance aggregates, `up`
// and the scan's health), and `datasource`, the shard that scrapes the
// chosen appliance (its row and its LUNs'). Appliances are chosen by the
// name service discovery gives them (_config.applianceLabel).
{
  local c = $._config,
  local w = c.rateWindow,
  local A = c.applianceLabel,
  local job = 'job="$job"',
  local one = '%s,%s="$%s"' % [job, A, A],
  local lunBy = 'backstore, lun, device, type',

  local shard = { type: 'prometheus', uid: '${datasource}' },
  local global = { type: 'prometheus', uid: '${global}' },

  local thresholds(steps) = { mode: 'absolute', steps: steps },
  local latencySteps = [
    { color: 'green', value: null },
    { color: 'orange', value: c.latencyWarningSeconds },
    { color: 'red', value: c.latencyCriticalSeconds },
  ],
  local okMapping = [{
    type: 'value',
    options: {
      '0': { text: 'FAILED', color: 'red', index: 0 },
      '1': { text: 'OK', color: 'green', index: 1 },
    },
  }],
  local okSteps = [{ color: 'red', value: null }, { color: 'green', value: 1 }],

  local target(ds, expr, legend='', ref='A', instant=false, table=false) = {
    datasource: ds,
    refId: ref,
    expr: expr,
    legendFormat: legend,
  } + (if instant then { instant: true, range: false } else {})
    + (if table then { format: 'table' } else {}),

  local panel(type, title, ds, targets, unit='short', w=6, h=6, description='', defaults={}, options={}, extra={}) = {
    type: type,
    title: title,
    description: description,
    datasource: ds,
    gridPos: { w: w, h: h },
    fieldConfig: { defaults: { unit: unit } + defaults, overrides: [] },
    options: options,
    targets: targets,
  } + extra,
  local stat(title, ds, expr, unit='short', w=4, description='', defaults={}) =
    panel('stat', title, ds, [target(ds, expr, instant=true)], unit, w, 4, description, defaults,
          { reduceOptions: { calcs: ['lastNotNull'] }, colorMode: 'background' }),
  local series(title, ds, targets, unit, w=12, description='', defaults={}) =
    panel('timeseries', title, ds, targets, unit, w, 8, description, defaults),
  // A table of instant queries joined into one row per label set; each
  // column's unit and thresholds are given as [refId, name, unit, extra].
  local table(title, ds, columns, w=24, h=10, description='') =
    panel('table', title, ds,
          [target(ds, col.expr, ref=col.ref, instant=true, table=true) for col in columns],
          'short', w, h, description, extra={
            transformations: [
              { id: 'merge', options: {} },
              {
                id: 'organize',
                options: {
                  excludeByName: { Time: true },
                  // Grafana names a lone query's column "Value".
                  renameByName: {
                    [if std.length(columns) == 1 then 'Value' else 'Value #' + col.ref]: col.name
                    for col in columns
                  },
                },
              },
            ],
            fieldConfig: {
              defaults: { unit: 'short' },
              overrides: [{
                matcher: { id: 'byName', options: col.name },
                properties: [{ id: 'unit', value: col.unit }]
                            + [{ id: k, value: col.props[k] } for k in std.objectFields(col.props)],
              } for col in columns],
            },
          }),
  local col(ref, name, expr, unit, props={}) = { ref: ref, name: name, expr: expr, unit: unit, props: props },
  local colorCell = { id: 'color-background', mode: 'basic' },

  local row(title) = { type: 'row', title: title, collapsed: false, gridPos: { w: 24, h: 1 }, panels: [] },

  // Panels flow left to right, wrapping at 24 columns; rows start a line.
  local layout(panels) = std.foldl(function(acc, p)
    local wide = if p.type == 'row' then 24 else p.gridPos.w;
    local wrap = p.type == 'row' || acc.x + wide > 24;
    local x = if wrap then 0 else acc.x;
    local y = if wrap then acc.y + acc.h else acc.y;
    {
      x: x + wide,
      y: y,
      h: if wrap then p.gridPos.h else std.max(acc.h, p.gridPos.h),
      id: acc.id + 1,
      out: acc.out + [p { id: acc.id + 1, gridPos+: { x: x, y: y } }],
    }, panels, { x: 0, y: 0, h: 0, id: 0, out: [] }).out,

  local fleet = [
    row('Fleet (global store)'),
    stat('Appliances', global, 'count(up{%s})' % job, description='Targets of the job, every shard together.'),
    stat('Appliances failing', global,
         'count((up{%s} == 0) or (tarniscsitop_scrape_success{%s} == 0)) or (count(up{%s}) * 0)' % [job, job, job],
         description='Targets that do not answer or whose scan fails; 0 only when the store has targets.',
         defaults={ thresholds: thresholds([{ color: 'green', value: null }, { color: 'red', value: 1 }]) }),
    stat('LUNs', global, 'sum(tarniscsitop_luns{%s})' % job),
    stat('LUNs unreadable', global, 'sum(tarniscsitop_luns_failed{%s})' % job,
         defaults={ thresholds: thresholds([{ color: 'green', value: null }, { color: 'orange', value: 1 }]) }),
    stat('Read', global, 'sum(instance:tarniscsitop_lun_read_bytes:rate%s{%s})' % [w, job], 'Bps'),
    stat('Written', global, 'sum(instance:tarniscsitop_lun_written_bytes:rate%s{%s})' % [w, job], 'Bps'),
    table('Failing appliances', global, [
      col('A', 'Failing', |||
        label_replace(max by (%(A)s, instance) (up{%(job)s}) == 0, "reason", "does not answer", "", "")
        or
        label_replace(max by (%(A)s, instance) (tarniscsitop_scrape_success{%(job)s}) == 0, "reason", "scan fails", "", "")
      ||| % { A: A, job: job }, 'short', { mappings: okMapping, thresholds: thresholds(okSteps) }),
    ], w=12, h=8, description='By name: the appliances that do not answer or whose scan fails now, and why.'),
    table('Alerts', global, [
      col('A', 'Alerts', 'count by (alertname, severity, alertstate, %s) (ALERTS{%s})' % [A, job], 'short'),
    ], w=12, h=8, description='Alerts of the job, firing and pending, by appliance.'),
    series('Throughput', global, [
      target(global, 'sum(instance:tarniscsitop_lun_read_bytes:rate%s{%s})' % [w, job], 'read', 'A'),
      target(global, 'sum(instance:tarniscsitop_lun_written_bytes:rate%s{%s})' % [w, job], 'written', 'B'),
    ], 'Bps'),
    series('Commands', global, [
      target(global, 'sum(instance:tarniscsitop_lun_read_commands:rate%s{%s})' % [w, job], 'read', 'A'),
      target(global, 'sum(instance:tarniscsitop_lun_write_commands:rate%s{%s})' % [w, job], 'write', 'B'),
      target(global, 'sum(instance:tarniscsitop_lun_commands:rate%s{%s})' % [w, job], 'all', 'C'),
    ], 'iops'),
    panel('state-timeline', 'Appliances answering, since when', global,
          [target(global, 'max by (%s) (up{%s})' % [A, job], '{{%s}}' % A)], 'short', 24, 8,
          'Each appliance\'s `up` over the range: when it stopped or started answering.',
          { mappings: okMapping, thresholds: thresholds(okSteps) }),
    table('Busiest and slowest appliances', global, [
      col('A', 'Read', 'max by (%s) (instance:tarniscsitop_lun_read_bytes:rate%s{%s})' % [A, w, job], 'Bps'),
      col('B', 'Written', 'max by (%s) (instance:tarniscsitop_lun_written_bytes:rate%s{%s})' % [A, w, job], 'Bps'),
      col('C', 'Commands', 'max by (%s) (instance:tarniscsitop_lun_commands:rate%s{%s})' % [A, w, job], 'iops'),
      col('D', 'Latency', 'max by (%s) (instance:tarniscsitop_lun_io_latency_seconds:avg%s{%s})' % [A, w, job], 's',
          { thresholds: thresholds(latencySteps), custom: { displayMode: 'color-text' } }),
      col('E', 'Worst LUN latency', 'max by (%s) (instance:tarniscsitop_lun_io_latency_seconds:max_avg%s{%s})' % [A, w, job], 's',
          { thresholds: thresholds(latencySteps), custom: { displayMode: 'color-text' } }),
    ], description='One row per appliance; sort by a column. Latency: its LUNs\' averages weighted by their commands.'),
  ],

  local appliance = [
    row('Appliance $%s (shard)' % A),
    stat('Answers', shard, 'up{%s}' % one, defaults={ mappings: okMapping, thresholds: thresholds(okSteps) }),
    stat('Scan', shard, 'tarniscsitop_scrape_success{%s}' % one,
         defaults={ mappings: okMapping, thresholds: thresholds(okSteps) }),
    stat('LUNs', shard, 'tarniscsitop_luns{%s}' % one),
    stat('LUNs unreadable', shard, 'tarniscsitop_luns_failed{%s}' % one,
         defaults={ thresholds: thresholds([{ color: 'green', value: null }, { color: 'orange', value: 1 }]) }),
    stat('Samples per scrape', shard, 'scrape_samples_scraped{%s}' % one,
         description='Against the job\'s sample_limit: above it Prometheus rejects the whole scrape (monitoring/README.md).',
         defaults={ thresholds: thresholds([{ color: 'green', value: null }, { color: 'orange', value: 40000 }, { color: 'red', value: 50000 }]) }),
    stat('Scrape duration', shard, 'scrape_duration_seconds{%s}' % one, 's'),
    series('Throughput', shard, [
      target(shard, 'instance:tarniscsitop_lun_read_bytes:rate%s{%s}' % [w, one], 'read', 'A'),
      target(shard, 'instance:tarniscsitop_lun_written_bytes:rate%s{%s}' % [w, one], 'written', 'B'),
    ], 'Bps', w=8),
    series('Commands', shard, [
      target(shard, 'instance:tarniscsitop_lun_read_commands:rate%s{%s}' % [w, one], 'read', 'A'),
      target(shard, 'instance:tarniscsitop_lun_write_commands:rate%s{%s}' % [w, one], 'write', 'B'),
    ], 'iops', w=8),
    series('Latency', shard, [
      target(shard, 'instance:tarniscsitop_lun_io_latency_seconds:avg%s{%s}' % [w, one], 'average', 'A'),
      target(shard, 'instance:tarniscsitop_lun_io_latency_seconds:max_avg%s{%s}' % [w, one], 'worst LUN', 'B'),
    ], 's', w=8, defaults={ thresholds: thresholds(latencySteps), custom: { thresholdsStyle: { mode: 'line' } } }),
    panel('state-timeline', 'Scan and LUNs readable, since when', shard, [
      target(shard, 'tarniscsitop_scrape_success{%s}' % one, 'scan', 'A'),
      target(shard, 'min by (%s) (tarniscsitop_lun_read_success{%s})' % [A, one], 'every LUN readable', 'B'),
    ], 'short', 24, 5, defaults={ mappings: okMapping, thresholds: thresholds(okSteps) }),
    table('LUNs', shard, [
      col('A', 'Read', 'sum by (%s) (rate(tarniscsitop_lun_read_bytes_total{%s}[%s]))' % [lunBy, one, w], 'Bps'),
      col('B', 'Written', 'sum by (%s) (rate(tarniscsitop_lun_written_bytes_total{%s}[%s]))' % [lunBy, one, w], 'Bps'),
      col('C', 'Commands', 'sum by (%s) (rate(tarniscsitop_lun_commands_total{%s}[%s]))' % [lunBy, one, w], 'iops'),
      col('D', 'Latency', 'max by (%s) (avg_over_time(tarniscsitop_lun_io_latency_seconds{%s}[%s]))' % [lunBy, one, w], 's',
          { thresholds: thresholds(latencySteps), custom: { displayMode: 'color-background' } }),
      col('E', 'Queued', 'max by (%s) (tarniscsitop_lun_queued_commands{%s})' % [lunBy, one], 'short',
          { thresholds: thresholds([{ color: 'green', value: null }, { color: 'orange', value: c.queuedCommandsThreshold }]),
            custom: { displayMode: 'color-text' } }),
      col('F', 'Readable', 'min by (%s) (tarniscsitop_lun_read_success{%s})' % [lunBy, one], 'short',
          { mappings: okMapping, thresholds: thresholds(okSteps), custom: { displayMode: 'color-background' } }),
    ], h=12, description='One row per LUN (backstore and LUN directory), its rates and smoothed latency over %s.' % w),
  ],

  local lun = [
    row('LUN $device on $%s (shard)' % A),
    series('Throughput', shard, [
      target(shard, 'rate(tarniscsitop_lun_read_bytes_total{%s,device="$device"}[%s])' % [one, w], 'read {{backstore}}/{{lun}}', 'A'),
      target(shard, 'rate(tarniscsitop_lun_written_bytes_total{%s,device="$device"}[%s])' % [one, w], 'written {{backstore}}/{{lun}}', 'B'),
    ], 'Bps', w=8),
    series('Latency', shard, [
      target(shard, 'tarniscsitop_lun_read_latency_seconds{%s,device="$device"}' % one, 'read {{backstore}}/{{lun}}', 'A'),
      target(shard, 'tarniscsitop_lun_write_latency_seconds{%s,device="$device"}' % one, 'write {{backstore}}/{{lun}}', 'B'),
    ], 's', w=8, defaults={ thresholds: thresholds(latencySteps), custom: { thresholdsStyle: { mode: 'line' } } }),
    series('Commands queued and executing', shard, [
      target(shard, 'tarniscsitop_lun_queued_commands{%s,device="$device"}' % one, 'queued {{backstore}}/{{lun}}', 'A'),
      target(shard, 'tarniscsitop_lun_executing_commands{%s,device="$device"}' % one, 'executing {{backstore}}/{{lun}}', 'B'),
    ], 'short', w=8),
  ],

  local datasourceVar(name, label) = {
    name: name, label: label, type: 'datasource', query: 'prometheus', current: {}, hide: 0,
  },
  local queryVar(name, label, ds, definition) = {
    name: name,
    label: label,
    type: 'query',
    datasource: ds,
    definition: definition,
    query: { query: definition, refId: name },
    refresh: 2,
    sort: 1,
    includeAll: false,
    multi: false,
  },

  grafanaDashboards+:: {
    'tarniscsitop.json': {
      title: c.dashboardTitle,
      uid: c.dashboardUid,
      description: 'On call: the fleet from the global store, one appliance and its LUNs from the shard that scrapes it.',
      tags: ['tarniscsitop', 'iscsi'],
      timezone: '',
      editable: true,
      schemaVersion: 36,
      version: 1,
      refresh: '30s',
      time: { from: 'now-1h', to: 'now' },
      annotations: { list: [] },
      templating: {
        list: [
          datasourceVar('global', 'Global store'),
          datasourceVar('datasource', 'Shard'),
          queryVar('job', 'Job', global, 'label_values(tarniscsitop_scrape_success, job)'),
          queryVar(A, 'Appliance', shard, 'label_values(tarniscsitop_luns{%s}, %s)' % [job, A]),
          queryVar('device', 'LUN', shard,
                   'label_values(tarniscsitop_lun_read_bytes_total{%s}, device)' % one),
        ],
      },
      panels: layout(fleet + appliance + lun),
    },
  },
}
