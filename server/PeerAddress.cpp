/*
 * Reads a connected socket's remote end from the operating system, and writes an address and port
 * as one text.
 */
#include "server/PeerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

QString PeerText(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char(':') + QString::number(port);
}

std::pair<QHostAddress, quint16> PeerOf(qintptr descriptor)
{
    // Room for either family; ss_family then tells which structure holds the port. A failed call
    // gives a null address and port 0.
    sockaddr_storage peer = {};
    socklen_t size = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &size) != 0)
        return {};
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    const quint16 port = peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port)
                                                    : ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
    return {address, port};
}
