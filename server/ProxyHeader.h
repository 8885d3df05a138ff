#pragma once

#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <utility>

// The header a balancer sends ahead of a client's bytes (PROXY protocol version 2, the
// binary one): 16 bytes, then as many as their length field says, the client's address
// among them.
struct TProxyHeader
{
    enum class TState {
        Incomplete, // more bytes are needed: `size` says how many in all
        Invalid,    // not a version 2 header, or one this server does not take: `error`
        Local,      // the balancer's own connection (a health check): its address stays
        Proxied,    // a client's TCP connection from `address`:`port`
    };
    TState state = TState::Incomplete;
    // The header's length once its fixed part is in, else the fixed part's.
    qsizetype size = 16;
    QHostAddress address;
    quint16 port = 0;
    QString error;
};

// What the first bytes of a connection say; strict: a wrong signature, version or
// command, a family other than TCP over IPv4 or IPv6 for a client's connection, or an
// address block shorter than its family's is Invalid as soon as the bytes show it.
TProxyHeader ParseProxyHeader(QByteArrayView bytes);

// Addresses and CIDR subnets, apart by commas or blanks ("10.0.0.10, 10.0.1.0/24 fd00::/8");
// false with the reason
// when an item is neither.
using TSubnets = QList<std::pair<QHostAddress, int>>;
bool ParseSubnets(const QString &text, TSubnets &subnets, QString *error);
bool InSubnets(const TSubnets &subnets, const QHostAddress &address);
