/*
 * Turns a PEM certificate chain and a PEM private key into the configuration for the server's side
 * of TLS, or explains in one message why it cannot. The steps run from cheapest to most telling:
 * TLS support in Qt, the chain and its dates, the key, then a trial start on a local socket pair
 * with the finished configuration. The first step that fails ends the load, and nothing is kept
 * between calls.
 */
#include "server/TlsConfiguration.h"

#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Nothing is returned only when the file cannot be opened. An empty file gives an empty array,
// which the callers refuse when no certificate or key comes out of it.
std::optional<QByteArray> ReadPem(const QString &path, const char *what, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the TLS %1 file %2: %3").arg(QLatin1String(what), path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// Why a certificate of the chain in `file` is no good today (expired, not yet valid),
// empty when each one is.
QString OutOfDate(const QList<QSslCertificate> &chain, const QString &file)
{
    // Taken once, so that the whole chain is judged at the same instant. Both comparisons are
    // strict: a certificate whose expiry equals `now` still passes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QSslCertificate &certificate : chain) {
        const QString name = certificate.subjectDisplayName();
        if (certificate.expiryDate() < now)
            return QStringLiteral("the TLS certificate \"%1\" in %2 expired on %3")
                .arg(name, file, certificate.expiryDate().toUTC().toString(Qt::ISODate));
        if (certificate.effectiveDate() > now)
            return QStringLiteral("the TLS certificate \"%1\" in %2 is not valid before %3")
                .arg(name, file, certificate.effectiveDate().toUTC().toString(Qt::ISODate));
    }
    return QString();
}

} // namespace

// Both pointers are written without a null test. `error` is set only on failure; `warning` only
// for an outdated chain that was allowed, and it stays set even if the key is refused afterwards.
std::optional<QSslConfiguration> LoadTlsConfiguration(const QString &certificate, const QString &key, bool outdated, QString *error,
                                                      QString *warning)
{
    if (!QSslSocket::supportsSsl()) {
        *error = QStringLiteral("TLS is not available: Qt found no TLS library (%1)").arg(QSslSocket::sslLibraryBuildVersionString());
        return std::nullopt;
    }
    const std::optional<QByteArray> chainPem = ReadPem(certificate, "certificate", error);
    if (!chainPem)
        return std::nullopt;
    const QList<QSslCertificate> chain = QSslCertificate::fromData(*chainPem, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("the TLS certificate file %1 holds no PEM certificate").arg(certificate);
        return std::nullopt;
    }
    // TLS clients refuse such a chain: every handshake would fail, the start did not.
    if (const QString why = OutOfDate(chain, certificate); !why.isEmpty()) {
        if (!outdated) {
            *error = why + QStringLiteral("; TLS clients refuse it: renew it, or --tls-outdated on to serve it so anyway");
            return std::nullopt;
        }
        *warning = QStringLiteral("warning: ") + why + QStringLiteral("; TLS clients refuse it (--tls-outdated on)");
    }
    const std::optional<QByteArray> keyPem = ReadPem(key, "key", error);
    if (!keyPem)
        return std::nullopt;
    // QSslKey has to be told the algorithm, so each is tried until one parses: an EC key is null
    // as RSA, loads as EC, and DSA is not tried. No passphrase is given.
    QSslKey privateKey;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        privateKey = QSslKey(*keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!privateKey.isNull())
            break;
    }
    if (privateKey.isNull()) {
        *error = QStringLiteral("the TLS key file %1 holds no unencrypted PEM private key (RSA, EC or DSA)").arg(key);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(privateKey);
    // The server asks its clients for no certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // The TLS library checks that the key is the certificate's as a server handshake
    // begins: begun here on a socket pair, so that a wrong pair stops the start and not
    // every client's handshake.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = QStringLiteral("cannot create a socket pair to check the TLS key");
        return std::nullopt;
    }
    // Outlives the probe, whose handler writes to it. The handler is connected before the start
    // because no event loop runs here: the error must arrive during the call itself. The first
    // error is kept.
    QString refused;
    {
        QSslSocket probe;
        QObject::connect(&probe, &QSslSocket::errorOccurred, &probe, [&] {
            if (refused.isEmpty())
                refused = probe.errorString();
        });
        probe.setSslConfiguration(tls);
        // Once the probe has taken the descriptor it closes it on destruction; otherwise it is
        // still ours to close.
        if (probe.setSocketDescriptor(pair[0]))
            probe.startServerEncryption();
        else
            ::close(pair[0]);
    }
    ::close(pair[1]);
    if (!refused.isEmpty()) {
        *error = QStringLiteral("TLS cannot start with the certificate %1 and the key %2 (is the key the certificate's?): %3")
                     .arg(certificate, key, refused);
        return std::nullopt;
    }
    return tls;
}
