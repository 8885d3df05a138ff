#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// HAProxy on loopback, in the foreground, with the configuration given; stopped on
// destruction.
class TBalancer
{
public:
    // The haproxy program, empty when it is not installed (./test installs it).
    static QString Executable();
    // A port no socket listens on now, for the balancer's front.
    static quint16 FreePort();

    explicit TBalancer(const QByteArray &config);
    ~TBalancer();
    bool IsRunning() const { return m_process.state() == QProcess::Running; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};
