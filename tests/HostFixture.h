#pragma once

#include "tests/DbFixture.h"

#include "host/Host.h"
#include "platform/Application.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <dlfcn.h>

// Something listening where the screens' connection goes at creation, for the tests
// that are not about the server (a plain connect is all the screen does then). It
// answers every call with an error, as a server without the method would: the host's
// question at start (does the server want a login?) is then answered at once.
inline quint16 ListenerPort()
{
    static QTcpServer *listener = [] {
        auto *server = new QTcpServer;
        server->listen(QHostAddress::LocalHost);
        QObject::connect(server, &QTcpServer::newConnection, server, [server] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    while (socket->canReadLine()) {
                        const QJsonObject call = QJsonDocument::fromJson(socket->readLine()).object();
                        const QJsonObject reply{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                                {QStringLiteral("id"), call.value(QLatin1String("id"))},
                                                {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32601},
                                                                                      {QStringLiteral("message"),
                                                                                       QStringLiteral("Method not found")}}}};
                        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        return server;
    }();
    return listener->serverPort();
}

// A host as the program starts it, with the build tree's modules and help and a
// settings file of the test's own.
inline THostOptions TestHostOptions()
{
    THostOptions options;
    options.config.branch = QStringLiteral("0001");
    options.config.serverHost = QStringLiteral("127.0.0.1");
    options.config.serverPort = ListenerPort();
    options.config.database = DbFixture::SqliteUrl();
    options.config.modulesDir = qEnvironmentVariable("MODULES_DIR");
    options.config.helpDir = qEnvironmentVariable("HELP_DIR");
    return options;
}

// The module's screen open in the host's MDI area, null when there is none.
inline TForm *OpenScreen()
{
    for (TForm *form : Application->Forms())
        if (form->FormStyle() == fsMDIChild)
            return form;
    return nullptr;
}

inline QString ModuleLibrary()
{
    return qEnvironmentVariable("MODULES_DIR") + QStringLiteral("/libPkg_qrv31500.so");
}

// An exported symbol of the loaded module, null when the module is not mapped.
template<class T>
T *ModuleSymbol(const char *mangled)
{
    void *handle = dlopen(ModuleLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto *symbol = static_cast<T *>(dlsym(handle, mangled));
    dlclose(handle);
    return symbol;
}

inline bool ModuleMapped()
{
    void *handle = dlopen(ModuleLibrary().toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}
