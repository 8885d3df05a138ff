/*
 * Looks up each setting of a table in the command line, then the environment, then an INI file,
 * and falls back to the caller's value. AddOptions has to run before the parser reads the command
 * line; SetSources then hands over the parser and the file, and the lookups follow. The INI file
 * is also scanned for line numbers, so that messages about a bad value or an unknown key can say
 * where it stands.
 */
#include "services/common/LayeredSettings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <stdexcept>

namespace {

// The line that sets each key of an INI file, read as QSettings reads one: "[section]"
// puts its name before the keys after it ("General" none), a line starting with ";" is a
// comment, and a line ending in a backslash goes on on the next.
QHash<QString, int> KeyLines(const QString &path)
{
    QHash<QString, int> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    QString section;
    bool continued = false;
    for (int number = 1; !file.atEnd(); ++number) {
        const QByteArray line = file.readLine().trimmed();
        const bool goesOn = continued;
        // The old flag is saved first, because this line may itself go on: in a run of three
        // joined lines, the second is skipped and still marks the third.
        continued = line.endsWith('\\') && !line.startsWith(';');
        if (goesOn || line.isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = QString::fromUtf8(line.mid(1, line.size() - 2).trimmed());
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(equals).trimmed());
        lines.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, number);
    }
    return lines;
}

} // namespace

TLayeredSettings::TLayeredSettings(QList<TSetting> table)
    : m_table(std::move(table))
{
}

void TLayeredSettings::AddOptions(QCommandLineParser &parser) const
{
    for (const TSetting &s : m_table)
        parser.addOption({QString::fromLatin1(s.flag),
                          QStringLiteral("%1 [env %2, key %3]")
                              .arg(QString::fromUtf8(s.help), QString::fromLatin1(s.env), QString::fromLatin1(s.key)),
                          QString::fromLatin1(s.valueName)});
}

// Either pointer may be null, which leaves that source out. Neither is owned, so both must outlive
// the lookups. Line numbers are taken once, here, and do not follow later edits of the file.
void TLayeredSettings::SetSources(const QCommandLineParser *parser, const QSettings *file)
{
    m_parser = parser;
    m_file = file;
    m_keyLines = file ? KeyLines(file->fileName()) : QHash<QString, int>();
}

// An unknown flag throws instead of giving the fallback, so a name missing from the table shows at
// its first use. The reference points into m_table.
const TSetting &TLayeredSettings::Find(const char *flag) const
{
    for (const TSetting &s : m_table)
        if (qstrcmp(s.flag, flag) == 0)
            return s;
    throw std::invalid_argument(std::string("no setting --") + flag);
}

QString TLayeredSettings::Value(const char *flag, const QString &fallback) const
{
    const TSetting &s = Find(flag);
    const QString option = QString::fromLatin1(s.flag);
    if (m_parser && m_parser->isSet(option))
        return m_parser->value(option);
    // A variable that is set but empty still counts, and hides the file's value.
    if (qEnvironmentVariableIsSet(s.env))
        return qEnvironmentVariable(s.env);
    const QString key = QString::fromLatin1(s.key);
    if (m_file && m_file->contains(key)) {
        // An unquoted comma makes the file's text a list: the value is the text it was.
        const QVariant value = m_file->value(key);
        return value.metaType().id() == QMetaType::QStringList ? value.toStringList().join(QLatin1String(", ")) : value.toString();
    }
    return fallback;
}

std::optional<int> TLayeredSettings::Number(const char *flag, int fallback, int min, int max, QString *error) const
{
    // The fallback goes through the same checks, so it must lie within min and max too. Both
    // bounds are allowed, and a number too large for int fails in toInt().
    const QString text = Value(flag, QString::number(fallback));
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok || n < min || n > max) {
        *error = QStringLiteral("%1: \"%2\" is not a number from %3 to %4").arg(Origin(flag), text).arg(min).arg(max);
        return std::nullopt;
    }
    return n;
}

QString TLayeredSettings::FilePlace(const QString &key) const
{
    // Lines count from 1, so the 0 that value() gives for an absent key means no known line.
    // Callers check m_file first.
    const int line = m_keyLines.value(key);
    return line > 0 ? QStringLiteral("%1:%2").arg(m_file->fileName()).arg(line) : m_file->fileName();
}

// Tests the sources in the same order as Value(), and the two must stay in step, or a message
// would blame the wrong place. With no source set it names the option.
QString TLayeredSettings::Origin(const char *flag) const
{
    const TSetting &s = Find(flag);
    const QString option = QString::fromLatin1(s.flag);
    const QString key = QString::fromLatin1(s.key);
    if (m_parser && m_parser->isSet(option))
        return QStringLiteral("--") + option;
    if (qEnvironmentVariableIsSet(s.env))
        return QString::fromLatin1(s.env);
    if (m_file && m_file->contains(key))
        return FilePlace(key) + QStringLiteral(": ") + key;
    return QStringLiteral("--") + option;
}

QStringList TLayeredSettings::UnknownKeys() const
{
    if (!m_file)
        return {};
    QStringList unknown;
    for (const QString &key : m_file->allKeys())
        if (std::none_of(m_table.begin(), m_table.end(), [&](const TSetting &s) { return key == QLatin1String(s.key); }))
            unknown << key;
    // In the file's order; a key the scan did not place goes last.
    std::stable_sort(unknown.begin(), unknown.end(), [&](const QString &a, const QString &b) {
        return unsigned(m_keyLines.value(a) - 1) < unsigned(m_keyLines.value(b) - 1);
    });
    // Done after sorting, because the sort looks up lines by the bare key that this replaces with
    // the message.
    for (QString &key : unknown)
        key = QStringLiteral("%1: unknown setting %2").arg(FilePlace(key), key);
    return unknown;
}
