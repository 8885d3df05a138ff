#pragma once

#include "services/hostlib/Export.h"

#include <QObject>
#include <QStringList>

// Shows `text` as an error (titled with the application's title), then, when `abort`
// is true, ends the user's action with the silent abort; otherwise returns.
HOSTLIB_EXPORT void MensErro(const QString &text, bool abort);

// A table of messages: lines "key|text", looked up by key. The first line with a key
// wins; a line without a bar is no entry. A key the table lacks gives
// "Mensagem não cadastrada: KEY", so a missing entry shows up as what it is.
class HOSTLIB_EXPORT TMessages : public QObject
{
    Q_OBJECT
public:
    explicit TMessages(QObject *owner = nullptr);
    ~TMessages() override;

    QStringList Lines() const { return m_lines; }
    void setLines(const QStringList &lines) { m_lines = lines; }

    QString Msg(const QString &key) const;

private:
    QStringList m_lines;
};
