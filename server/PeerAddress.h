#pragma once

#include <QHostAddress>
#include <QString>

#include <utility>

// The other end of a connection, as the log lines and run records name it.
QString PeerText(const QHostAddress &address, quint16 port);

// The address and port of a connected socket's other end; none when it is gone.
std::pair<QHostAddress, quint16> PeerOf(qintptr descriptor);
