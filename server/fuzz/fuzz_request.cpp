// The server's handling of a request line, on a small SQLite demo: every reply is one
// strict JSON text the client's reader takes, and a refused call changes nothing in the
// database (but the run record a generation with nothing left writes).
#include "db/Database.h"
#include "db/Schema.h"
#include "db/DemoData.h"
#include "server/Dispatcher.h"
#include "services/appserver/JsonReader.h"
#include "services/appserver/ServerObject.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

TDatabaseUrl url;
QSqlDatabase check;

QString Counts()
{
    QSqlQuery q(check);
    q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM REQUIPROD), (SELECT COUNT(*) FROM ITREQUIPROD), "
                          "(SELECT COUNT(*) FROM MAPATOMADO), (SELECT COUNT(*) FROM NUMERADOR)"));
    q.next();
    return QStringLiteral("%1 %2 %3 %4").arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString());
}

bool StrictJson(QByteArrayView text)
{
    TJsonReader in(text);
    QJsonValue value;
    return in.ReadValue(value) && in.Finish();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QTemporaryDir dir;
    QString error;
    url = *ParseDatabaseUrl(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("fuzz.db")), &error);
    check = OpenDatabase(url, QStringLiteral("check"));
    Migrate(check, url.dialect);
    FillDemo(check, url.dialect, 1, QDate(2026, 3, 2));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));
    if (line.contains('\n'))
        return -1; // the server cuts lines before they get here
    const QString before = Counts();
    const TCallOutcome out = HandleRequest(line, QStringLiteral("fuzz"), url, 5000);
    if (!out.reply.isEmpty() && !StrictJson(out.reply))
        std::abort();
    const bool made = out.outcome.contains(QLatin1String("ok"));
    if (!made && Counts() != before)
        std::abort();
    return 0;
}
