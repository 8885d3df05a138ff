#pragma once

#include <QString>
#include <QStringList>

// Certificates for the TLS tests, made with the openssl command in a folder of the test
// program's own: P-256 keys, valid for two days.
class TTestCa
{
public:
    explicit TTestCa(const QString &dir) : m_dir(dir) {}
    // Runs openssl with `args` in the folder; empty on success, else the command and its output.
    QString Openssl(const QStringList &args) const;
    // A self-signed authority: `name`.key and `name`.pem.
    QString MakeAuthority(const QString &name, const QString &subject) const;
    // A server's key `name`.key and its certificate `name`.pem, signed by the authority
    // `ca`, for `altNames` (subjectAltName's value, say "IP:127.0.0.1"); its request
    // `name`.csr and extensions `name`.ext stay for certificates made again for the key.
    QString MakeServer(const QString &name, const QString &subject, const QString &altNames, const QString &ca) const;

private:
    QString m_dir;
};
