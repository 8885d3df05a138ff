#pragma once

#include "services/hostlib/Export.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>

// A data module: a named holder of non-visual components that screens refer to by
// "module.component" (the host's shared connection is "dtmDBGeral.adcGeral").
class HOSTLIB_EXPORT TDataModule : public QObject
{
    Q_OBJECT
public:
    explicit TDataModule(const QString &name, QObject *parent = nullptr);
    ~TDataModule() override;

    // The registered module by name, null when there is none.
    static TDataModule *Find(const QString &name);
    // "module.component"; raises EComponentError naming what is missing.
    static QObject *Resolve(const QString &path);
};

// A database connection: sqlite:PATH (sqlite::memory: for a database in memory), or
// postgresql://user@host[:port]/db (a Unix socket folder as ?host=/dir&port=N), read as
// the server reads it. No password in the URL: libpq reads ~/.pgpass, PGPASSFILE or
// PGPASSWORD.
class HOSTLIB_EXPORT TADOConnection : public QObject
{
    Q_OBJECT
public:
    explicit TADOConnection(QObject *owner = nullptr);
    ~TADOConnection() override;

    // Opens the database at the URL, which must exist (a SQLite file is never made);
    // raises an Exception for a URL it refuses, a missing file, or with the driver's
    // message.
    void Open(const QString &url);
    void Close();
    bool Connected() const;
    QString Url() const { return m_url; }
    // The URL as it may be shown: without a password.
    QString DisplayUrl() const;
    QSqlDatabase Database() const;

private:
    QString m_connectionName;
    QString m_url;
};

// The database and transaction components the queries name beside the connection;
// both lead to the same connection.
class HOSTLIB_EXPORT TIBDatabase : public QObject
{
    Q_OBJECT
public:
    explicit TIBDatabase(QObject *owner = nullptr);
    ~TIBDatabase() override;
    TADOConnection *Connection() const { return m_connection; }
    void setConnection(TADOConnection *connection) { m_connection = connection; }

private:
    QPointer<TADOConnection> m_connection;
};

class HOSTLIB_EXPORT TIBTransaction : public QObject
{
    Q_OBJECT
public:
    explicit TIBTransaction(QObject *owner = nullptr);
    ~TIBTransaction() override;
    TIBDatabase *DefaultDatabase() const { return m_database; }
    void setDefaultDatabase(TIBDatabase *database) { m_database = database; }

private:
    QPointer<TIBDatabase> m_database;
};
