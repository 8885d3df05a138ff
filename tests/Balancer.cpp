/*
 * Writes the given configuration to a temporary directory and runs haproxy on it as a child
 * process, which the destructor ends before that directory is removed; if the file cannot be
 * written, nothing is started.
 */
#include "tests/Balancer.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>

QString TBalancer::Executable()
{
    return QStandardPaths::findExecutable(QStringLiteral("haproxy"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
}

quint16 TBalancer::FreePort()
{
    QTcpServer probe;
    // Port 0 makes the system pick an unused port; the probe closes on return, which leaves the
    // number free to bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

TBalancer::TBalancer(const QByteArray &config)
{
    QFile file(m_dir.filePath(QStringLiteral("haproxy.cfg")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return;
    file.close();
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(Executable(), {QStringLiteral("-db"), QStringLiteral("-f"), file.fileName()});
    m_process.waitForStarted();
}

TBalancer::~TBalancer()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(10000);
}
