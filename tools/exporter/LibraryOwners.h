// SPDX-License-Identifier: Apache-2.0
// Owners of the handles that libmicrohttpd and GnuTLS give the exporter:
// each is freed by its library's own call on every way out.
#ifndef EXPORTER_LIBRARYOWNERS_H
#define EXPORTER_LIBRARYOWNERS_H

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>

#include "internal/Owned.h"

namespace exporter {

// A response is counted: the library keeps one it has queued until it
// has been sent, so the owner's reference can go at once.
using OwnedResponse = tarn::Owned<tarn::FreedBy<MHD_Response*, MHD_destroy_response>>;
using OwnedDaemon = tarn::Owned<tarn::FreedBy<MHD_Daemon*, MHD_stop_daemon>>;

using OwnedCredentials =
    tarn::Owned<tarn::FreedBy<gnutls_certificate_credentials_t, gnutls_certificate_free_credentials>>;
using OwnedPriority = tarn::Owned<tarn::FreedBy<gnutls_priority_t, gnutls_priority_deinit>>;
using OwnedCertificate = tarn::Owned<tarn::FreedBy<gnutls_x509_crt_t, gnutls_x509_crt_deinit>>;
using OwnedPrivateKey = tarn::Owned<tarn::FreedBy<gnutls_x509_privkey_t, gnutls_x509_privkey_deinit>>;

}  // namespace exporter

#endif
