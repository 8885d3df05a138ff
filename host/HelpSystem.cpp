#include "host/HelpSystem.h"

#include "platform/Application.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTextBrowser>
#include <QUrl>

THelpSystem::THelpSystem(const QString &helpDir, QObject *parent)
    : QObject(parent)
    , m_helpDir(helpDir)
{
    QSettings map(QDir(helpDir).filePath(QStringLiteral("contexts.ini")), QSettings::IniFormat);
    m_indexPage = map.value(QStringLiteral("index"), QStringLiteral("index.html")).toString();
    map.beginGroup(QStringLiteral("contexts"));
    const QStringList contexts = map.childKeys();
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
    delete m_viewer;
}

QString THelpSystem::PageFor(int context) const
{
    if (context != 0 && m_contextPages.contains(context))
        return m_contextPages.value(context);
    if (TForm *form = Screen->ActiveForm()) {
        // Screen classes may live in a namespace; the map names the class alone.
        QString cls = QString::fromLatin1(form->metaObject()->className());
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
    if (!QFileInfo::exists(path))
        return false;
    if (!m_viewer) {
        m_viewer = new QTextBrowser;
        m_viewer->setObjectName(QStringLiteral("HelpViewer"));
        m_viewer->setWindowTitle(tr("Ajuda"));
        m_viewer->setOpenLinks(true);
        m_viewer->setSearchPaths({m_helpDir});
        m_viewer->resize(640, 480);
    }
    m_viewer->setSource(QUrl::fromLocalFile(path));
    m_currentPage = page;
    m_viewer->show();
    m_viewer->raise();
    m_viewer->activateWindow();
    return true;
}
