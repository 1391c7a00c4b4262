// SPDX-License-Identifier: Apache-2.0
// The monitoring of tarniscsitop_exporter as a mixin: prometheusRules,
// prometheusAlerts and grafanaDashboards over the settings of
// config.libsonnet. render.sh writes rules.yml, alerts.yml and
// dashboard.json from it.
(import 'config.libsonnet') +
(import 'rules.libsonnet') +
(import 'alerts.libsonnet') +
(import 'dashboards.libsonnet')
