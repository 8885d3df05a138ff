#pragma once

#include <QSslConfiguration>
#include <QString>

#include <optional>

// The TLS side of the settings' PEM files: the certificate chain, the server's own
// first, and its unencrypted private key (RSA, EC or DSA), TLS 1.2 or later. Nothing,
// with an English message naming the file, when one cannot be read, the key is not the
// certificate's, or a certificate is out of its dates (expired, not yet valid) and
// `outdated` does not allow it; when it does, what to warn of on every start.
std::optional<QSslConfiguration> LoadTlsConfiguration(const QString &certificate, const QString &key, bool outdated, QString *error,
                                                      QString *warning);
