#include "services/hostlib/Database.h"

#include "platform/Exceptions.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace {
QHash<QString, QPointer<TDataModule>> &registry()
{
    static QHash<QString, QPointer<TDataModule>> modules;
    return modules;
}
} // namespace

TDataModule::TDataModule(const QString &name, QObject *parent)
    : QObject(parent)
{
    setObjectName(name);
    registry().insert(name, this);
}

TDataModule::~TDataModule()
{
    if (registry().value(objectName()) == this)
        registry().remove(objectName());
}

TDataModule *TDataModule::Find(const QString &name)
{
    return registry().value(name);
}

QObject *TDataModule::Resolve(const QString &path)
{
    const qsizetype dot = path.indexOf(QLatin1Char('.'));
    const QString moduleName = path.left(dot);
    TDataModule *module = Find(moduleName);
    if (!module)
        throw EComponentError(QStringLiteral("O módulo de dados \"%1\" não existe.").arg(moduleName));
    QObject *component = dot < 0 ? module : module->findChild<QObject *>(path.mid(dot + 1));
    if (!component)
        throw EComponentError(QStringLiteral("O módulo de dados \"%1\" não tem o componente \"%2\".")
                                  .arg(moduleName, path.mid(dot + 1)));
    return component;
}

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
    Close();
    m_url = url;
    QSqlDatabase db;
    if (url.startsWith(QLatin1String("sqlite:"))) {
        const QString path = url.mid(7);
        if (path.isEmpty())
            throw Exception(QStringLiteral("Endereço de banco inválido \"%1\": falta o caminho do arquivo.").arg(url));
        if (path != QLatin1String(":memory:"))
            QDir().mkpath(QFileInfo(path).absolutePath());
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(path);
    } else if (url.startsWith(QLatin1String("postgresql://")) || url.startsWith(QLatin1String("postgres://"))) {
        const QUrl parsed(url);
        if (!parsed.isValid() || parsed.path().size() < 2)
            throw Exception(QStringLiteral("Endereço de banco inválido \"%1\": esperado postgresql://usuário@servidor:porta/banco.")
                                .arg(DisplayUrl()));
        const QUrlQuery query(parsed);
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        const QString host = query.hasQueryItem(QStringLiteral("host")) ? query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded)
                                                                       : parsed.host(QUrl::FullyDecoded);
        db.setHostName(host);
        const QString port = query.queryItemValue(QStringLiteral("port"));
        db.setPort(port.isEmpty() ? parsed.port(5432) : port.toInt());
        db.setUserName(parsed.userName(QUrl::FullyDecoded));
        db.setPassword(parsed.password(QUrl::FullyDecoded));
        db.setDatabaseName(parsed.path().mid(1));
    } else {
        throw Exception(QStringLiteral("Endereço de banco inválido \"%1\": esperado sqlite:CAMINHO ou postgresql://...")
                            .arg(DisplayUrl()));
    }
    if (!db.open()) {
        const QString reason = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw Exception(QStringLiteral("Não foi possível abrir o banco de dados %1: %2").arg(DisplayUrl(), reason));
    }
}

void TADOConnection::Close()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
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
    if (m_url.startsWith(QLatin1String("sqlite:")))
        return m_url;
    return QUrl(m_url).toDisplayString(QUrl::RemovePassword);
}

QSqlDatabase TADOConnection::Database() const
{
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
