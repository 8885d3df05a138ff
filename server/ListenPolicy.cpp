/*
 * Both texts rest on the same three tests, the address, insecure and what Missing names, and
 * insecure decides which of the two can be non-empty, so a start is refused or warned about, not
 * both.
 */
#include "server/ListenPolicy.h"

#include <QStringList>

namespace {

// What of TLS and login is not on, for the listen policy's messages.
QString Missing(const TServerSettings &settings)
{
    // With neither set the two entries are joined by " and "; with both set the result is empty,
    // which the callers take as nothing to object to.
    QStringList missing;
    if (settings.tlsCertificate.isEmpty())
        missing << QStringLiteral("TLS (--tls-certificate and --tls-key)");
    if (!settings.requireLogin)
        missing << QStringLiteral("required login (--require-login on)");
    return missing.join(QLatin1String(" and "));
}

} // namespace

QString ListenRefusal(const TServerSettings &settings)
{
    if (settings.address.isLoopback() || settings.insecure || Missing(settings).isEmpty())
        return QString();
    return QStringLiteral("will not listen on %1, beyond loopback, without %2; set them, or --insecure on to serve so anyway")
        .arg(settings.address.toString(), Missing(settings));
}

QString ListenWarning(const TServerSettings &settings)
{
    if (settings.address.isLoopback() || !settings.insecure || Missing(settings).isEmpty())
        return QString();
    return QStringLiteral("warning: listening on %1, beyond loopback, without %2 (--insecure on): "
                          "anyone who reaches it may read or make the calls")
        .arg(settings.address.toString(), Missing(settings));
}
