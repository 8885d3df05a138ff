#pragma once

#include <QList>
#include <QString>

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

private:
    const TSetting &Find(const char *flag) const;

    QList<TSetting> m_table;
    const QCommandLineParser *m_parser = nullptr;
    const QSettings *m_file = nullptr;
};
