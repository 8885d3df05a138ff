/*
 * Builds throwaway authorities and server certificates by running the openssl command in one
 * folder. An authority has to exist before a server certificate names it, because signing reads
 * its key and certificate back by file name. Every method returns an empty string on success and
 * an error text otherwise.
 */
#include "tests/TestCa.h"

#include <QFile>
#include <QProcess>

namespace {

// -nodes leaves the key file without a passphrase, so no openssl run stops to prompt for one.
QStringList NewKey(const QString &file)
{
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), file};
}

} // namespace

QString TTestCa::Openssl(const QStringList &args) const
{
    QProcess process;
    process.setWorkingDirectory(m_dir);
    // Merged so that what openssl writes to standard error is part of the text returned on
    // failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), args);
    // A command that cannot start, runs past 60 seconds, crashes or exits with a nonzero code
    // takes the error path.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    return QStringLiteral("openssl %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromUtf8(process.readAll()));
}

QString TTestCa::MakeAuthority(const QString &name, const QString &subject) const
{
    return Openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-days"), QStringLiteral("2")}
                   + NewKey(name + QStringLiteral(".key"))
                   + QStringList{QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-subj"), subject});
}

QString TTestCa::MakeServer(const QString &name, const QString &subject, const QString &altNames, const QString &ca) const
{
    QFile extensions(m_dir + QLatin1Char('/') + name + QStringLiteral(".ext"));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write(QStringLiteral("subjectAltName=%1\nextendedKeyUsage=serverAuth\n").arg(altNames).toUtf8()) < 0)
        return QStringLiteral("cannot write ") + extensions.fileName();
    // Closing flushes the text to the file before the signing command below reads it.
    extensions.close();
    const QString request = Openssl(QStringList{QStringLiteral("req")} + NewKey(name + QStringLiteral(".key"))
                                    + QStringList{QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"), subject});
    if (!request.isEmpty())
        return request;
    return Openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                    QStringLiteral("-CA"), ca + QStringLiteral(".pem"), QStringLiteral("-CAkey"), ca + QStringLiteral(".key"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), name + QStringLiteral(".ext"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem")});
}
