// SPDX-License-Identifier: Apache-2.0
// The gzip content coding of the scrapes: whether a client takes it, and the
// compression.
#ifndef EXPORTER_GZIP_H
#define EXPORTER_GZIP_H

#include <string>

namespace exporter {

// Whether an Accept-Encoding header value admits gzip.
bool AcceptsGzip(const char* header);

// RFC 1952 gzip of `data` (fast compression: a scrape is compressed once
// and sent at once).
std::string Gzip(const std::string& data);

}  // namespace exporter

#endif
