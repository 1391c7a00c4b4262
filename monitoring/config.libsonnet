// SPDX-License-Identifier: Apache-2.0
// The settings of the mixin. A site overrides them, e.g.
//   (import 'mixin.libsonnet') + { _config+:: { jobName: 'iscsi', latencyWarningSeconds: 0.1 } }
// and renders it with render.sh; monitoring/README.md says what each means.
{
  _config+:: {
    // The scrape job of the exporters, and the selector every expression
    // over their series starts with.
    jobName: 'tarniscsitop',
    exporterSelector: 'job="%s"' % self.jobName,
    // The target label set in service discovery that names an appliance.
    // Alerts, grouping and the dashboard's variables go by it, not by
    // `instance` (an address that changes with a port).
    applianceLabel: 'appliance',
    // The labels that tell a LUN's series apart within one appliance: what
    // a per-appliance aggregate sums away.
    // duplicate: only from an exporter run with --plugin, whose report
    // cannot name the directories.
    lunLabels: ['backstore', 'lun', 'device', 'uuid', 'type', 'duplicate'],
    // Prometheus and Alertmanager scraping themselves.
    prometheusSelector: 'job="prometheus"',
    alertmanagerSelector: 'job="alertmanager"',

    // Windows of the recorded rates and of the smoothed latencies.
    rateWindow: '5m',
    // How long an appliance stays reported after it left service discovery,
    // and how far back a LUN count is compared.
    vanishedWindow: '1h',
    lunsDisappearedWindow: '1h',

    // Thresholds.
    latencyWarningSeconds: 0.05,
    latencyCriticalSeconds: 0.2,
    // Below this many commands per second the latency of a LUN (or of a
    // whole appliance) is not judged: a few commands make an average of
    // noise.
    lunMinCommandsPerSecond: 1,
    applianceMinCommandsPerSecond: 10,
    queuedCommandsThreshold: 64,
    reportRetriesThreshold: 5,
    reportRetriesWindow: '10m',
    remoteWriteBehindSeconds: 120,
    notificationFailurePercent: 1,
    remoteWriteFailurePercent: 1,

    // `for` durations.
    exporterDownFor: '5m',
    scrapeFailingFor: '5m',
    lunUnreadableFor: '5m',
    latencyFor: '10m',
    queueFor: '10m',
    lunsDisappearedFor: '5m',
    reportRetriedFor: '10m',
    applianceVanishedFor: '5m',
    jobAbsentFor: '10m',
    prometheusFor: '10m',
    alertmanagerFor: '10m',

    // Where the runbooks are: the alert's name, in lower case, is appended
    // (the anchors of monitoring/README.md).
    runbookUrlBase: 'https://git.example.org/tarniscsitop/blob/main/monitoring/README.md#',
    // Labels added to every alert (a team, a tenant).
    alertLabels: {},

    // The dashboard.
    dashboardUid: 'tarniscsitop',
    dashboardTitle: 'tarniscsitop: iSCSI targets',
  },
}
