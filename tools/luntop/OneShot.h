// SPDX-License-Identifier: Apache-2.0
// luntop's outputs that are printed and done: plain samples of the table or
// jsonl, one report in another format, and a capture.
#ifndef LUNTOP_ONESHOT_H
#define LUNTOP_ONESHOT_H

#include "Options.h"
#include "Plugin.h"
#include "Sampler.h"

namespace luntop {

// Plain samples: the first at once (rates need a second), then one per
// interval. A failed sample is printed as far as it got; the exit status
// says that one was incomplete.
int PlainSamples(const Options& given, Sampler& sampler, Clock& clock);

// One report in --format json, records or prometheus, of the source's
// first tree (or its plug-in).
// `viaPlugin`: the report is the plug-in's (--plugin).
int OneReport(const Options& opt, tarntools::Plugin& plugin, const Source& source, bool viaPlugin);

// One capture, or with --count a series DIR/0001, DIR/0002, ...; each
// says it was taken by luntop `version`. The tree is the source's, or
// /config.
int CaptureRun(const Options& opt, Clock& clock, const char* version, const Source& source);

}  // namespace luntop

#endif
