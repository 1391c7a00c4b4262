// SPDX-License-Identifier: Apache-2.0
// Recording rules, named level:metric:operations. Level "instance" keeps
// the target's labels (job, instance, the appliance label and whatever
// service discovery adds) and sums away the LUN's own (_config.lunLabels):
// one series per appliance. Each is built from per-LUN rates, never from a
// sum of raw counters, so a LUN that goes away, comes back or is recreated
// with its counters at zero is a series that starts or ends, not a counter
// reset of the whole appliance. No per-LUN rule is recorded: panels of a
// single LUN compute their rates themselves, and a LUN's series is as many
// as it already has.
{
  local c = $._config,
  local w = c.rateWindow,
  local by = 'without (%s)' % std.join(', ', c.lunLabels),
  local rate(metric) = 'rate(%s{%s}[%s])' % [metric, c.exporterSelector, w],
  local sumRate(metric) = 'sum %s (%s)' % [by, rate(metric)],
  // The appliance's average latency: each LUN's average weighted by the
  // commands it served, so an idle LUN's stale average does not count.
  local weighted(latency, commands) =
    |||
      sum %(by)s (avg_over_time(%(latency)s{%(sel)s}[%(w)s]) * %(rate)s)
      /
      (sum %(by)s (%(rate)s) > 0)
    ||| % { by: by, latency: latency, sel: c.exporterSelector, w: w, rate: rate(commands) },

  prometheusRules+:: {
    groups+: [{
      name: 'tarniscsitop.rules',
      rules: [
        { record: 'instance:tarniscsitop_lun_read_bytes:rate' + w, expr: sumRate('tarniscsitop_lun_read_bytes_total') },
        { record: 'instance:tarniscsitop_lun_written_bytes:rate' + w, expr: sumRate('tarniscsitop_lun_written_bytes_total') },
        { record: 'instance:tarniscsitop_lun_read_commands:rate' + w, expr: sumRate('tarniscsitop_lun_read_commands_total') },
        { record: 'instance:tarniscsitop_lun_write_commands:rate' + w, expr: sumRate('tarniscsitop_lun_write_commands_total') },
        { record: 'instance:tarniscsitop_lun_commands:rate' + w, expr: sumRate('tarniscsitop_lun_commands_total') },
        {
          record: 'instance:tarniscsitop_lun_read_latency_seconds:avg' + w,
          expr: weighted('tarniscsitop_lun_read_latency_seconds', 'tarniscsitop_lun_read_commands_total'),
        },
        {
          record: 'instance:tarniscsitop_lun_write_latency_seconds:avg' + w,
          expr: weighted('tarniscsitop_lun_write_latency_seconds', 'tarniscsitop_lun_write_commands_total'),
        },
        {
          record: 'instance:tarniscsitop_lun_io_latency_seconds:avg' + w,
          expr: weighted('tarniscsitop_lun_io_latency_seconds', 'tarniscsitop_lun_commands_total'),
        },
        // The worst LUN's smoothed latency, idle or not: what the fleet's
        // table of appliances sorts by.
        {
          record: 'instance:tarniscsitop_lun_io_latency_seconds:max_avg' + w,
          expr: 'max %s (avg_over_time(tarniscsitop_lun_io_latency_seconds{%s}[%s]))' % [by, c.exporterSelector, w],
        },
      ],
    }],
  },
}
