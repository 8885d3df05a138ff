/*
 * Holds the SQL that makes and fills a small lookup database, a function that runs it on an open
 * connection, and a lazily made SQLite file for tests that only need a URL. The first call of
 * SqliteUrl() creates and fills the file, and later calls return the same URL, so the tests of one
 * program share its rows.
 */
#pragma once

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

// A small database of branches and airlines the lookup tests know the answers of.
namespace DbFixture {

// The order matters: CIAFILI refers to the other two tables. Branch 0001 has airlines 0001, 0002
// and 0003, branch 0012 has only 0004, and 0002 and 00SP have none.
inline const QStringList &Statements()
{
    static const QStringList statements{
        QStringLiteral("CREATE TABLE FILIAL (CDFILIAL CHAR(4) PRIMARY KEY, NMFILIAL VARCHAR(30) NOT NULL)"),
        QStringLiteral("CREATE TABLE COMPANHIA (CDCIA CHAR(4) PRIMARY KEY, SGCIA VARCHAR(5) NOT NULL, NMCIA VARCHAR(50) NOT NULL)"),
        QStringLiteral("CREATE TABLE CIAFILI (CDCIA CHAR(4) NOT NULL REFERENCES COMPANHIA, CDFILIAL CHAR(4) NOT NULL "
                       "REFERENCES FILIAL, PRIMARY KEY (CDCIA, CDFILIAL))"),
        QStringLiteral("INSERT INTO FILIAL VALUES ('0012', 'Confins'), ('0001', 'Guarulhos'), ('0002', 'Galeão'),"
                       " ('00SP', 'São Paulo Centro')"),
        QStringLiteral("INSERT INTO COMPANHIA VALUES ('0003', 'TP', 'Transportes Aéreos'), ('0001', 'AZ', 'Azul Linhas'),"
                       " ('0002', 'G3', 'Gol Linhas'), ('0004', 'LA''X', 'Aérea d''Oeste')"),
        QStringLiteral("INSERT INTO CIAFILI VALUES ('0001', '0001'), ('0002', '0001'), ('0003', '0001'), ('0004', '0012')"),
    };
    return statements;
}

// Runs the statements; empty on success, else the driver's message.
inline QString Fill(QSqlDatabase db)
{
    QSqlQuery q(db);
    for (const QString &statement : Statements())
        if (!q.exec(statement))
            return q.lastError().text();
    return {};
}

// A SQLite file with the fixture, made once per test program.
inline QString SqliteUrl()
{
    static QTemporaryDir dir;
    static const QString url = [] {
        const QString path = dir.filePath(QStringLiteral("fixture.db"));
        const QString name = QUuid::createUuid().toString();
        {
            // The handle lives in its own block because removeDatabase() needs every copy of the
            // connection to be gone.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            if (db.open())
                Fill(db);
        }
        QSqlDatabase::removeDatabase(name);
        return QStringLiteral("sqlite:") + path;
    }();
    return url;
}

} // namespace DbFixture
