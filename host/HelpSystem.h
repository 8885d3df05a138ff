#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QTextBrowser>

// Help pages under the help folder; contexts.ini maps a help context number to a page
// and a screen class to its page. Context 0 (or one without a page) opens the page of
// the screen that is active.
class THelpSystem : public QObject
{
    Q_OBJECT
public:
    explicit THelpSystem(const QString &helpDir, QObject *parent = nullptr);
    ~THelpSystem() override;

    // Shows the topic in the help window; false when no page fits.
    bool ShowContext(int context);

    // The page shown last (file name), for the status bar and for checks.
    QString CurrentPage() const { return m_currentPage; }
    // The help window (its close button and Esc close it) and the page view in it.
    QWidget *Window() const { return m_window; }
    QTextBrowser *Viewer() const { return m_viewer; }

private:
    QString PageFor(int context) const;

    QString m_helpDir;
    QHash<int, QString> m_contextPages;
    QHash<QString, QString> m_screenPages;
    QString m_indexPage;
    QString m_currentPage;
    QPointer<QWidget> m_window;
    QPointer<QTextBrowser> m_viewer;
};
