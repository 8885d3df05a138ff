/*
 * Reads the binary header ahead of a client's bytes and matches addresses against a list of
 * subnets. The parser keeps no state between calls: it is given the connection's bytes from the
 * first one each time, and answers Incomplete with the total it needs until the whole header is
 * there. The two subnet functions work as a pair, one turning the text into the list that the
 * other searches.
 */
#include "server/ProxyHeader.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>

#include <cstring>

namespace {

constexpr char Signature[] = "\r\n\r\n\0\r\nQUIT\n";
// Counted by hand: the signature has a zero byte inside, where a C string function would stop, and
// the literal's own terminator is not part of it.
constexpr qsizetype SignatureBytes = 12;
constexpr qsizetype FixedBytes = 16;

TProxyHeader Invalid(const QString &error)
{
    TProxyHeader header;
    header.state = TProxyHeader::TState::Invalid;
    header.error = error;
    return header;
}

} // namespace

TProxyHeader ParseProxyHeader(QByteArrayView bytes)
{
    // Only the bytes received so far are compared, so a wrong first byte is refused without
    // waiting for twelve.
    const qsizetype signature = std::min(bytes.size(), SignatureBytes);
    if (signature > 0 && std::memcmp(bytes.data(), Signature, size_t(signature)) != 0)
        return Invalid(QStringLiteral("no PROXY protocol v2 header"));
    if (bytes.size() > SignatureBytes) {
        // The high four bits are the version, the low four the command: 0x21 is version 2, command
        // 1, a client's connection.
        const quint8 versionCommand = quint8(bytes[12]);
        if (versionCommand >> 4 != 2)
            return Invalid(QStringLiteral("PROXY protocol version %1, not 2").arg(versionCommand >> 4));
        if ((versionCommand & 0xF) > 1)
            return Invalid(QStringLiteral("unknown PROXY command %1").arg(versionCommand & 0xF));
    }
    TProxyHeader header;
    if (bytes.size() < FixedBytes)
        return header;
    const bool local = (quint8(bytes[12]) & 0xF) == 0;
    const quint8 family = quint8(bytes[13]);
    const qsizetype length = qFromBigEndian<quint16>(bytes.data() + 14);
    // A client's TCP connection over IPv4 or IPv6: two addresses, then two ports.
    const qsizetype addressBytes = family == 0x11 ? 4 : family == 0x21 ? 16 : 0;
    if (!local && addressBytes == 0)
        return Invalid(QStringLiteral("PROXY address family 0x%1, not TCP over IPv4 or IPv6").arg(family, 2, 16, QLatin1Char('0')));
    // At least 12 bytes for IPv4 (2 * 4 + 4) and 36 for IPv6. A longer block is taken, and its
    // extra bytes count in `size`.
    if (!local && length < 2 * addressBytes + 4)
        return Invalid(QStringLiteral("PROXY address block of %1 bytes, too short").arg(length));
    header.size = FixedBytes + length;
    if (bytes.size() < header.size)
        return header;
    if (local) {
        header.state = TProxyHeader::TState::Local;
        return header;
    }
    const char *source = bytes.data() + FixedBytes;
    if (addressBytes == 4)
        header.address.setAddress(qFromBigEndian<quint32>(source));
    else
        header.address.setAddress(reinterpret_cast<const quint8 *>(source));
    // The source port follows both addresses: 8 bytes into the block for IPv4, 32 for IPv6.
    header.port = qFromBigEndian<quint16>(source + 2 * addressBytes);
    header.state = TProxyHeader::TState::Proxied;
    return header;
}

bool ParseSubnets(const QString &text, TSubnets &subnets, QString *error)
{
    // The old list goes first; after a failure it holds the items ahead of the bad one.
    subnets.clear();
    static const QRegularExpression separator(QStringLiteral("[,\\s]+"));
    for (const QString &trimmed : text.split(separator, Qt::SkipEmptyParts)) {
        // A bare address is a subnet of one; parseSubnet would take "10.0" for 10.0.0.0/16.
        const QHostAddress single(trimmed);
        const std::pair<QHostAddress, int> subnet = trimmed.contains(QLatin1Char('/'))
            ? QHostAddress::parseSubnet(trimmed)
            : std::pair(single, single.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128);
        if (subnet.first.isNull()) {
            *error = QStringLiteral("\"%1\" is not a numeric address or CIDR subnet").arg(trimmed);
            return false;
        }
        subnets << subnet;
    }
    return true;
}

bool InSubnets(const TSubnets &subnets, const QHostAddress &address)
{
    // A client of IPv4 on a socket listening on IPv6 has a mapped address.
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    const QHostAddress plain = v4 ? QHostAddress(ipv4) : address;
    for (const auto &subnet : subnets)
        if (plain.isInSubnet(subnet))
            return true;
    return false;
}
