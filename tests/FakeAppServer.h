#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>

// An application server on loopback for what the real one never answers: every call
// gets the server error `message`, or `result` when that is set; the arguments of each
// of the screens' calls are kept (the host's question at start, LoginExigido, is not
// theirs).
class TFakeAppServer : public QTcpServer
{
public:
    QString message;
    QJsonObject result;
    QList<QJsonArray> params;

    TFakeAppServer()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    while (socket->canReadLine()) {
                        const QJsonObject call = QJsonDocument::fromJson(socket->readLine()).object();
                        if (!call.value(QLatin1String("method")).toString().endsWith(QLatin1String(".LoginExigido")))
                            params << call.value(QLatin1String("params")).toArray();
                        QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                          {QStringLiteral("id"), call.value(QLatin1String("id"))}};
                        if (result.isEmpty())
                            reply.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32000},
                                                                              {QStringLiteral("message"), message}});
                        else
                            reply.insert(QStringLiteral("result"), result);
                        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
                    }
                });
            }
        });
    }
};
