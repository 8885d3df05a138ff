#pragma once

#include "services/hostlib/Export.h"

#include "platform/Form.h"

#include <QObject>
#include <QTcpSocket>

// The socket connection to an application server object. Setting Connected to True
// raises BeforeConnect (where the host and port are set), then connects; setting it to
// False closes the connection.
class HOSTLIB_EXPORT TNetConnection : public QObject
{
    Q_OBJECT
public:
    explicit TNetConnection(QObject *parent = nullptr);
    ~TNetConnection() override;

    QString Host() const { return m_host; }
    void setHost(const QString &host) { m_host = host; }
    int Port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QString ServerName() const { return m_serverName; }
    void setServerName(const QString &name) { m_serverName = name; }

    bool Connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // Raises an Exception with the reason when the server cannot be reached.
    void setConnected(bool connected);

    TNotifyEvent BeforeConnect;

    QTcpSocket &Socket() { return m_socket; }

private:
    QString m_host;
    int m_port = 0;
    QString m_serverName;
    QTcpSocket m_socket;
};
