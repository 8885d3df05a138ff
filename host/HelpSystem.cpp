/*
 * Picks a help page by context number or by the active screen and shows it in one window that is
 * reused. The constructor reads both page maps from contexts.ini once, so later edits to that file
 * are not seen. ShowContext gets a file name from PageFor, checks it under the help folder and
 * only then builds or reuses the window.
 */
#include "host/HelpSystem.h"

#include "platform/Application.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

THelpSystem::THelpSystem(const QString &helpDir, QObject *parent)
    : QObject(parent)
    , m_helpDir(helpDir)
{
    QSettings map(QDir(helpDir).filePath(QStringLiteral("contexts.ini")), QSettings::IniFormat);
    m_indexPage = map.value(QStringLiteral("index"), QStringLiteral("index.html")).toString();
    map.beginGroup(QStringLiteral("contexts"));
    const QStringList contexts = map.childKeys();
    // A key that is not a number becomes 0, which PageFor does not look up, so such an entry has
    // no effect.
    for (const QString &key : contexts)
        m_contextPages.insert(key.toInt(), map.value(key).toString());
    map.endGroup();
    map.beginGroup(QStringLiteral("screens"));
    const QStringList screens = map.childKeys();
    for (const QString &key : screens)
        m_screenPages.insert(key, map.value(key).toString());
    map.endGroup();
}

THelpSystem::~THelpSystem()
{
    // The window is created without a parent, so it is deleted here; its children, the viewer
    // among them, go with it.
    delete m_window;
}

QString THelpSystem::PageFor(int context) const
{
    if (context != 0 && m_contextPages.contains(context))
        return m_contextPages.value(context);
    if (TForm *form = Screen->ActiveForm()) {
        // Screen classes may live in a namespace; the map names the class alone.
        QString cls = QString::fromLatin1(form->metaObject()->className());
        // For "Ns::TfrmX" the last colon is at 3, so the text from 4 on, "TfrmX", remains. Without
        // a colon the index is -1 and the whole name stays.
        cls = cls.mid(cls.lastIndexOf(QLatin1Char(':')) + 1);
        if (m_screenPages.contains(cls))
            return m_screenPages.value(cls);
    }
    return m_indexPage;
}

bool THelpSystem::ShowContext(int context)
{
    const QString page = PageFor(context);
    const QString path = QDir(m_helpDir).filePath(page);
    // Tested before anything changes: a missing file leaves the window and the current page as
    // they were.
    if (!QFileInfo::exists(path))
        return false;
    // Built at the first topic shown; closing only hides it, so later calls find it here.
    if (!m_window) {
        // A window of its own with a close button and Esc: without a window manager
        // there is no title bar to close it with. A dialog, not a plain widget, so that
        // assistive technology sees a window and not a filler.
        m_window = new QDialog;
        m_window->setObjectName(QStringLiteral("HelpWindow"));
        m_window->setWindowTitle(tr("Ajuda"));
        m_viewer = new QTextBrowser(m_window);
        m_viewer->setObjectName(QStringLiteral("HelpViewer"));
        m_viewer->setOpenLinks(true);
        m_viewer->setSearchPaths({m_helpDir});
        auto *close = new QPushButton(tr("&Fechar"), m_window);
        close->setObjectName(QStringLiteral("HelpClose"));
        QObject::connect(close, &QPushButton::clicked, m_window, &QWidget::close);
        auto *esc = new QShortcut(QKeySequence(Qt::Key_Escape), m_window);
        QObject::connect(esc, &QShortcut::activated, m_window, &QWidget::close);
        auto *layout = new QVBoxLayout(m_window);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->addWidget(m_viewer);
        layout->addWidget(close, 0, Qt::AlignRight);
        m_window->resize(640, 480);
    }
    m_viewer->setSource(QUrl::fromLocalFile(path));
    m_currentPage = page;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    return true;
}
