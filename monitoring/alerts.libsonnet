// SPDX-License-Identifier: Apache-2.0
// Alerting rules. Every alert carries `severity`, the site's
// _config.alertLabels, a `summary`, a `description` that states the
// configured durations and thresholds, and a `runbook_url` into
// monitoring/README.md.
{
  local c = $._config,
  local w = c.rateWindow,
  local sel = c.exporterSelector,
  local app = '{{ $labels.%s }}' % c.applianceLabel,
  local lunName = '{{ $labels.device }} ({{ $labels.backstore }}/{{ $labels.lun }})',
  local ms(seconds) = '%d ms' % std.floor(seconds * 1000 + 0.5),
  // A threshold as PromQL reads it, to the microsecond: 0.05, not the
  // 0.050000000000000003 that a float's full precision prints.
  local num(x) =
    local u = std.floor(x * 1e6 + 0.5);
    local frac = std.rstripChars('%06d' % (u % 1000000), '0');
    '%d' % std.floor(u / 1000000) + (if frac == '' then '' else '.' + frac),

  local alert(name, severity, expr, forDuration, summary, description) = {
    alert: name,
    expr: expr,
    'for': forDuration,
    labels: { severity: severity } + c.alertLabels,
    annotations: {
      summary: summary,
      description: description,
      runbook_url: c.runbookUrlBase + std.asciiLower(name),
    },
  },

  // A LUN's latency, smoothed over the window so that one missed scrape
  // neither resolves nor restarts it, judged only while the LUN serves
  // commands.
  local lunLatency(severity, threshold) = alert(
    'TarniscsitopLunLatencyHigh', severity,
    |||
      avg_over_time(tarniscsitop_lun_io_latency_seconds{%(sel)s}[%(w)s]) > %(t)s
      and
      rate(tarniscsitop_lun_commands_total{%(sel)s}[%(w)s]) >= %(min)s
    ||| % { sel: sel, w: w, t: num(threshold), min: num(c.lunMinCommandsPerSecond) },
    c.latencyFor,
    'LUN %s on %s is slow' % ['{{ $labels.device }}', app],
    ('The I/O latency of LUN %s on %s, averaged over %s, has stayed above %s for %s '
     + 'while it served at least %s commands/s; now {{ $value | humanizeDuration }}.')
    % [lunName, app, w, ms(threshold), c.latencyFor, c.lunMinCommandsPerSecond],
  ),
  local applianceLatency(severity, threshold) = alert(
    'TarniscsitopApplianceLatencyHigh', severity,
    |||
      instance:tarniscsitop_lun_io_latency_seconds:avg%(w)s{%(sel)s} > %(t)s
      and
      instance:tarniscsitop_lun_commands:rate%(w)s{%(sel)s} >= %(min)s
    ||| % { sel: sel, w: w, t: num(threshold), min: num(c.applianceMinCommandsPerSecond) },
    c.latencyFor,
    'Appliance %s is slow' % app,
    ('The I/O latency of %s, its LUNs\' averages weighted by their commands over %s, has stayed '
     + 'above %s for %s while it served at least %s commands/s; now {{ $value | humanizeDuration }}.')
    % [app, w, ms(threshold), c.latencyFor, c.applianceMinCommandsPerSecond],
  ),

  prometheusAlerts+:: {
    groups+: [
      {
        name: 'tarniscsitop.alerts',
        rules: [
          alert(
            'TarniscsitopExporterDown', 'critical',
            'up{%s} == 0' % sel, c.exporterDownFor,
            'tarniscsitop exporter of %s does not answer' % app,
            ('Prometheus has not scraped %s ({{ $labels.instance }}, job {{ $labels.job }}) for %s: '
             + 'the appliance, its exporter or the network between them is down or hung.')
            % [app, c.exporterDownFor],
          ),
          // `up` exists for as long as the target is discovered, answering
          // or not: an appliance seen within the window that has no `up`
          // now has left service discovery.
          alert(
            'TarniscsitopApplianceVanished', 'warning',
            'group without (instance) (max_over_time(up{%s}[%s])) unless on (job, %s) up{%s}'
            % [sel, c.vanishedWindow, c.applianceLabel, sel],
            c.applianceVanishedFor,
            'Appliance %s is no longer discovered' % app,
            ('%s was a target of job {{ $labels.job }} within the last %s and has not been one for %s: '
             + 'it was removed from service discovery, or discovery lost it. Nothing of it is watched now.')
            % [app, c.vanishedWindow, c.applianceVanishedFor],
          ),
          alert(
            'TarniscsitopJobAbsent', 'critical',
            'absent(up{%s})' % sel, c.jobAbsentFor,
            'No target of job %s is scraped' % c.jobName,
            ('This Prometheus has had no target of job %s for %s: the job is missing from its configuration, '
             + 'or service discovery returns nothing. No appliance is watched.') % [c.jobName, c.jobAbsentFor],
          ),
          alert(
            'TarniscsitopScrapeFailing', 'critical',
            'tarniscsitop_scrape_success{%s} == 0' % sel, c.scrapeFailingFor,
            'tarniscsitop exporter of %s cannot read the target core' % app,
            ('The exporter of %s answers, but its scan of the target core has failed for %s: '
             + 'the target core is gone or not readable. Its log names the cause.') % [app, c.scrapeFailingFor],
          ),
          alert(
            'TarniscsitopLunUnreadable', 'warning',
            'tarniscsitop_lun_read_success{%s} == 0' % sel, c.lunUnreadableFor,
            'LUN %s on %s cannot be read' % ['{{ $labels.device }}', app],
            ('The exporter of %s has not been able to read LUN %s for %s: its statistics are missing '
             + 'from every scrape. The exporter\'s log names the file and the error.') % [app, lunName, c.lunUnreadableFor],
          ),
          lunLatency('warning', c.latencyWarningSeconds),
          lunLatency('critical', c.latencyCriticalSeconds),
          applianceLatency('warning', c.latencyWarningSeconds),
          applianceLatency('critical', c.latencyCriticalSeconds),
          alert(
            'TarniscsitopLunQueueHigh', 'warning',
            'avg_over_time(tarniscsitop_lun_queued_commands{%s}[%s]) > %s' % [sel, w, c.queuedCommandsThreshold],
            c.queueFor,
            'LUN %s on %s has commands queued' % ['{{ $labels.device }}', app],
            ('LUN %s on %s has had more than %s commands queued on average over %s, for %s; now {{ $value }}.')
            % [lunName, app, c.queuedCommandsThreshold, w, c.queueFor],
          ),
          alert(
            'TarniscsitopLunsDisappeared', 'warning',
            |||
              tarniscsitop_luns{%(sel)s} < max_over_time(tarniscsitop_luns{%(sel)s}[%(win)s])
              and
              tarniscsitop_scrape_success{%(sel)s} == 1
            ||| % { sel: sel, win: c.lunsDisappearedWindow },
            c.lunsDisappearedFor,
            '%s reports fewer LUNs than within the last %s' % [app, c.lunsDisappearedWindow],
            ('%s reports {{ $value }} LUNs, fewer than it did within the last %s, and its scan succeeds: '
             + 'LUNs were removed or lost their monitoring.') % [app, c.lunsDisappearedWindow],
          ),
          alert(
            'TarniscsitopReportRetried', 'warning',
            'increase(tarniscsitop_exporter_report_retries_total{%s}[%s]) > %s'
            % [sel, c.reportRetriesWindow, c.reportRetriesThreshold],
            c.reportRetriedFor,
            'tarniscsitop exporter of %s retries its scan often' % app,
            ('The exporter of %s had to scan a second time {{ $value | humanize }} times in %s: '
             + 'LUNs are changing while it scans, or one fails intermittently.') % [app, c.reportRetriesWindow],
          ),
        ],
      },
      {
        // The monitoring itself, as the Prometheus and Alertmanager mixins
        // watch it.
        name: 'tarniscsitop.monitoring',
        local ps = c.prometheusSelector,
        local as = c.alertmanagerSelector,
        rules: [
          alert(
            'Watchdog', 'none', 'vector(1)', '0s',
            'Always firing: the path from Prometheus through Alertmanager to the receiver works',
            'This alert always fires. A receiver that stops getting it (a dead man\'s switch) knows that '
            + 'Prometheus, its rules or Alertmanager are down.',
          ),
          alert(
            'PrometheusNotConnectedToAlertmanagers', 'critical',
            'max_over_time(prometheus_notifications_alertmanagers_discovered{%s}[5m]) < 1' % ps, c.prometheusFor,
            'Prometheus {{ $labels.instance }} is connected to no Alertmanager',
            'Prometheus {{ $labels.instance }} has discovered no Alertmanager for %s: none of its alerts is delivered.'
            % c.prometheusFor,
          ),
          alert(
            'PrometheusErrorSendingAlerts', 'critical',
            |||
              min without (alertmanager) (
                rate(prometheus_notifications_errors_total{%(ps)s}[5m])
                /
                rate(prometheus_notifications_sent_total{%(ps)s}[5m])
              ) * 100 > %(p)s
            ||| % { ps: ps, p: c.notificationFailurePercent },
            c.prometheusFor,
            'Prometheus {{ $labels.instance }} fails to send alerts to every Alertmanager',
            ('{{ $value | humanize }}%% of the alerts Prometheus {{ $labels.instance }} sent to the Alertmanager '
             + 'it reached best failed, for %s.') % c.prometheusFor,
          ),
          alert(
            'PrometheusRuleFailures', 'critical',
            'increase(prometheus_rule_evaluation_failures_total{%s}[5m]) > 0' % ps, c.prometheusFor,
            'Prometheus {{ $labels.instance }} fails to evaluate rules',
            ('Prometheus {{ $labels.instance }} failed {{ $value | humanize }} evaluations of group '
             + '{{ $labels.rule_group }} in 5 minutes, for %s: recorded series and alerts are missing.') % c.prometheusFor,
          ),
          alert(
            'PrometheusRemoteWriteBehind', 'critical',
            |||
              (
                max_over_time(prometheus_remote_storage_highest_timestamp_in_seconds{%(ps)s}[5m])
                - ignoring (remote_name, url) group_right
                max_over_time(prometheus_remote_storage_queue_highest_sent_timestamp_seconds{%(ps)s}[5m])
              ) > %(s)s
            ||| % { ps: ps, s: c.remoteWriteBehindSeconds },
            c.prometheusFor,
            'Prometheus {{ $labels.instance }} remote write is behind',
            ('Remote write of Prometheus {{ $labels.instance }} to {{ $labels.url }} is {{ $value | humanizeDuration }} '
             + 'behind, more than %s s for %s: the global store lags or loses the fleet\'s totals.')
            % [c.remoteWriteBehindSeconds, c.prometheusFor],
          ),
          alert(
            'PrometheusRemoteStorageFailures', 'critical',
            |||
              (
                rate(prometheus_remote_storage_samples_failed_total{%(ps)s}[5m])
                /
                (rate(prometheus_remote_storage_samples_failed_total{%(ps)s}[5m]) + rate(prometheus_remote_storage_samples_total{%(ps)s}[5m]))
              ) * 100 > %(p)s
            ||| % { ps: ps, p: c.remoteWriteFailurePercent },
            c.prometheusFor,
            'Prometheus {{ $labels.instance }} fails to send samples to remote storage',
            ('{{ $value | humanize }}%% of the samples Prometheus {{ $labels.instance }} sends to {{ $labels.url }} '
             + 'failed, for %s.') % c.prometheusFor,
          ),
          alert(
            'AlertmanagerFailedToSendAlerts', 'warning',
            |||
              (
                rate(alertmanager_notifications_failed_total{%(as)s}[5m])
                /
                rate(alertmanager_notifications_total{%(as)s}[5m])
              ) * 100 > %(p)s
            ||| % { as: as, p: c.notificationFailurePercent },
            c.alertmanagerFor,
            'Alertmanager {{ $labels.instance }} fails to send notifications to {{ $labels.integration }}',
            ('{{ $value | humanize }}%% of the notifications Alertmanager {{ $labels.instance }} sent through '
             + '{{ $labels.integration }} failed, for %s.') % c.alertmanagerFor,
          ),
          alert(
            'AlertmanagerClusterMembersInconsistent', 'critical',
            |||
              max_over_time(alertmanager_cluster_members{%(as)s}[5m])
              < on (job) group_left
              count by (job) (max_over_time(alertmanager_cluster_members{%(as)s}[5m]))
            ||| % { as: as },
            c.alertmanagerFor,
            'Alertmanager {{ $labels.instance }} does not see every peer of its cluster',
            ('Alertmanager {{ $labels.instance }} has seen only {{ $value }} members of its cluster for %s: '
             + 'a peer is down or the cluster port (9094, TCP and UDP) is blocked, and alerts may be told twice.')
            % c.alertmanagerFor,
          ),
        ],
      },
    ],
  },
}
