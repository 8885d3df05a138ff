/*
 * Finds host components by name and manages the connection they share. Each data module enters
 * itself in a registry under its name, and Resolve walks a "module.component" path from that
 * registry into the module's children. TADOConnection owns one entry in Qt's own table of SQL
 * connections: Open parses the URL, picks the driver and opens, Close drops the entry. Failures
 * surface as exceptions with a message for the user.
 */
#include "services/hostlib/Database.h"

#include "platform/Exceptions.h"
#include "services/common/DatabaseUrl.h"

#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QUuid>

namespace {
// Built on first use, so a module may register at any point of start-up. The weak pointers mean an
// entry never dangles.
QHash<QString, QPointer<TDataModule>> &registry()
{
    static QHash<QString, QPointer<TDataModule>> modules;
    return modules;
}
// Why a database URL was refused, in the users' words.
QString Refusal(const TDatabaseUrlError &why)
{
    switch (why.kind) {
    // Leaves the switch for the general text at the end, which names the accepted forms.
    case TDatabaseUrlError::NotAUrl: break;
    case TDatabaseUrlError::NoPath: return TADOConnection::tr("falta o caminho do arquivo.");
    case TDatabaseUrlError::Password: return TADOConnection::tr("a senha não vai no endereço (use ~/.pgpass, PGPASSFILE ou PGPASSWORD).");
    case TDatabaseUrlError::BadPort: return TADOConnection::tr("a porta \"%1\" não é um número de porta.").arg(why.detail);
    case TDatabaseUrlError::UnknownParameter:
        return TADOConnection::tr("parâmetro desconhecido \"%1\" (são aceitos host e port).").arg(why.detail);
    case TDatabaseUrlError::NoDatabase: return TADOConnection::tr("esperado postgresql://usuário@servidor:porta/banco.");
    }
    return TADOConnection::tr("esperado sqlite:CAMINHO ou postgresql://...");
}

} // namespace

TDataModule::TDataModule(const QString &name, QObject *parent)
    : QObject(parent)
{
    setObjectName(name);
    // A later module of the same name takes over the entry.
    registry().insert(name, this);
}

TDataModule::~TDataModule()
{
    // Removes the entry only while it is this module's own; otherwise the end of a replaced module
    // would unregister its successor.
    if (registry().value(objectName()) == this)
        registry().remove(objectName());
}

TDataModule *TDataModule::Find(const QString &name)
{
    return registry().value(name);
}

QObject *TDataModule::Resolve(const QString &path)
{
    // Without a dot the index is -1, left(-1) yields the whole path, and the module itself is the
    // result. "dtmDBGeral.adcGeral" gives module "dtmDBGeral" and the child named "adcGeral",
    // searched at any depth.
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    const QString moduleName = path.left(dot);
    TDataModule *module = Find(moduleName);
    if (!module)
        throw EComponentError(tr("O módulo de dados \"%1\" não existe.").arg(moduleName));
    QObject *component = dot < 0 ? module : module->findChild<QObject *>(path.mid(dot + 1));
    if (!component)
        throw EComponentError(tr("O módulo de dados \"%1\" não tem o componente \"%2\".")
                                  .arg(moduleName, path.mid(dot + 1)));
    return component;
}

// Qt's connection names are process-wide and adding a name twice replaces the earlier connection,
// so each object makes a unique one.
TADOConnection::TADOConnection(QObject *owner)
    : QObject(owner)
    , m_connectionName(QStringLiteral("adc-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

TADOConnection::~TADOConnection()
{
    Close();
}

void TADOConnection::Open(const QString &url)
{
    // Any earlier connection ends first, so a refused URL leaves this object closed and not on the
    // old database.
    Close();
    // Stored before parsing because the error messages below take the address from DisplayUrl().
    m_url = url;
    TDatabaseUrlError why;
    const std::optional<TDatabaseUrl> parsed = ParseDatabaseUrl(url, &why);
    if (!parsed)
        throw Exception(tr("Endereço de banco inválido \"%1\": %2").arg(DisplayUrl(), Refusal(why)));
    QSqlDatabase db;
    if (parsed->dialect == TDialect::SQLite) {
        // SQLite would make a mistyped file, empty; only the server's set-up makes one.
        if (parsed->path != QLatin1String(":memory:") && !QFileInfo(parsed->path).isFile())
            throw Exception(tr("Não foi possível abrir o banco de dados %1: o arquivo %2 não existe "
                               "(appserver --init-demo ou --migrate o cria).")
                                .arg(DisplayUrl(), QFileInfo(parsed->path).absoluteFilePath()));
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(parsed->path);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        db.setHostName(parsed->host);
        db.setPort(parsed->port);
        db.setUserName(parsed->user);
        db.setDatabaseName(parsed->database);
    }
    if (!db.open()) {
        // The driver's message must be read before the handle is let go.
        const QString reason = db.lastError().text();
        // removeDatabase needs every handle on the connection released, so the local one is
        // emptied first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw Exception(tr("Não foi possível abrir o banco de dados %1: %2").arg(DisplayUrl(), reason));
    }
}

void TADOConnection::Close()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        // The handle lives in its own block so that it is gone before removeDatabase; false keeps
        // the lookup from opening the connection.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool TADOConnection::Connected() const
{
    return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
}

QString TADOConnection::DisplayUrl() const
{
    return DatabaseUrlWithoutPassword(m_url);
}

QSqlDatabase TADOConnection::Database() const
{
    // The handle shares this connection, so a caller must not keep it past Close(). It is invalid
    // when nothing has been opened.
    return QSqlDatabase::database(m_connectionName, false);
}

TIBDatabase::TIBDatabase(QObject *owner)
    : QObject(owner)
{
}

TIBDatabase::~TIBDatabase() = default;

TIBTransaction::TIBTransaction(QObject *owner)
    : QObject(owner)
{
}

TIBTransaction::~TIBTransaction() = default;
