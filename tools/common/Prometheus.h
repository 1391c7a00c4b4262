// SPDX-License-Identifier: Apache-2.0
// The Prometheus text exposition (version 0.0.4) of a JSON report, shared by
// luntop --format prometheus and the exporter so that both give the same
// families for the same tree.
#ifndef TARNTOOLS_PROMETHEUS_H
#define TARNTOOLS_PROMETHEUS_H

#include <json/value.h>

#include <string>
#include <string_view>

namespace tarntools {

// A label value of the exposition: the text made valid UTF-8 (ValidUtf8),
// each other control character (U+0000..U+001F, U+007F) written as the
// text \xHH too, then backslash, double quote and newline escaped.
std::string EscapeLabel(const std::string& value);

// Per-LUN families that can be left out, in groups: the gauges the target
// core derives from the counters (throughput, IOPS, command sizes), and the
// receive and transmit latencies. Every other family is always written:
// the monitoring rules, alerts and dashboard read them. A set of groups is
// a mask of these bits.
inline constexpr unsigned kThroughputFamilies = 1u << 0;   // read, write and total throughput
inline constexpr unsigned kIopsFamilies = 1u << 1;         // I/O operations per second
inline constexpr unsigned kCommandSizeFamilies = 1u << 2;  // read and write command sizes
inline constexpr unsigned kRxTxLatencyFamilies = 1u << 3;  // receive and transmit latencies

// The group of a counter of the catalogue (its JSON member): one of the
// bits above, or 0 for a family that is always written.
unsigned FamilyGroupOf(std::string_view member);

// Appends the LUN families of `report` (the scan's, or a plug-in's JSON
// report) to `out`: tarniscsitop_luns, tarniscsitop_luns_failed,
// tarniscsitop_lun_read_success per LUN, then one family per counter with a
// series per LUN that was read, labelled device, uuid, type and, where the
// report names them, backstore and lun (the directories). A plug-in's
// report does not: there, when two LUNs would carry the same labels, the
// second and later get a label duplicate="1", "2", ... in report order.
// The families of the groups in `omitted` are left out.
void AppendLunFamilies(const Json::Value& report, std::string& out, unsigned omitted = 0);

// AppendLunFamilies into a string of its own.
std::string PrometheusText(const Json::Value& report);

// One family with a single unlabelled (or `labels`, already escaped) sample.
void AppendSample(std::string& out, const char* name, const char* type, const char* help, const std::string& value,
                  const std::string& labels = "");

// tarniscsitop_scrape_success: whether the report behind the exposition
// succeeded. luntop's output carries it as the exporter's does, so that a
// textfile collector publishes a failure too.
void AppendScrapeSuccess(std::string& out, bool success);

}  // namespace tarntools

#endif
