#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;
class QSettings;

// One setting: its flag (without the dashes), environment variable, key in the
// settings file, value name and help for --help.
struct TSetting
{
    const char *flag;
    const char *env;
    const char *key;
    const char *valueName;
    const char *help;
};

// A program's settings, each read from the command line, else the environment, else
// the settings file, else its default; looked up by flag.
class TLayeredSettings
{
public:
    explicit TLayeredSettings(QList<TSetting> table);

    const QList<TSetting> &Table() const { return m_table; }
    // Each setting as an option with a value, its help naming the variable and key.
    void AddOptions(QCommandLineParser &parser) const;

    // Where the values come from once the command line is parsed; no file: null. Both
    // must outlive the reads.
    void SetSources(const QCommandLineParser *parser, const QSettings *file);
    QString Value(const char *flag, const QString &fallback) const;
    // A whole number from min to max; nothing, with the reason in `error`, otherwise.
    std::optional<int> Number(const char *flag, int fallback, int min, int max, QString *error) const;
    // Where the setting's value comes from, to start a message about it: "--workers",
    // "APPSERVER_WORKERS" or "FILE:LINE: workers" (the flag for a default).
    QString Origin(const char *flag) const;
    // The settings file's keys that are no setting of the table, in the file's order, each
    // as "FILE:LINE: unknown setting KEY".
    QStringList UnknownKeys() const;

private:
    const TSetting &Find(const char *flag) const;
    QString FilePlace(const QString &key) const;

    QList<TSetting> m_table;
    const QCommandLineParser *m_parser = nullptr;
    const QSettings *m_file = nullptr;
    QHash<QString, int> m_keyLines; // the file's keys, each with the line that sets it
};
