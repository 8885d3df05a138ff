// The anchors of the start-up benchmark, both a main window of the host's size with a
// menu bar and an MDI area holding one child window.
//   bench_mdi                the child is a label: what Qt costs to show almost nothing
//   bench_mdi --screen DB    the child is the request screen as plain Qt builds it from
//                            its definition (QUiLoader), with what the host does around
//                            it that Qt itself pays for: the font substitution, the wait
//                            cursor while the screen is made, and the branch's name read
//                            from the SQLite database DB through Qt's SQLite driver
// The second is what hostapp is measured against: the difference is our own layers.

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolButton>
#include <QtUiTools/QUiLoader>

#include <cstdio>
#include <cstring>

namespace {

// The loader keeps the definition's properties that Qt's classes have; what it drops
// and the screen shows is set here: the buttons' glyphs, the date edits (a plain
// QWidget to the loader) and the colours of the platform's Color property.
void ApplyPlatformLook(QWidget *form)
{
    for (QToolButton *button : form->findChildren<QToolButton *>()) {
        const QPixmap glyph(button->property("Glyph").toString());
        if (glyph.isNull())
            continue;
        // A strip of NumGlyphs square images: normal first, then disabled.
        const int count = qMax(1, button->property("NumGlyphs").toInt());
        const int side = glyph.width() / count;
        QIcon icon;
        icon.addPixmap(glyph.copy(0, 0, side, glyph.height()), QIcon::Normal);
        if (count > 1)
            icon.addPixmap(glyph.copy(side, 0, side, glyph.height()), QIcon::Disabled);
        button->setIcon(icon);
        button->setIconSize(QSize(side, glyph.height()));
        button->setAutoRaise(button->property("Flat").toBool());
        button->setFocusPolicy(Qt::NoFocus);
    }
    const QColor info = QApplication::palette().color(QPalette::ToolTipBase);
    auto base = [](QWidget *widget, const QColor &color) {
        QPalette p = widget->palette();
        p.setColor(QPalette::Base, color);
        widget->setPalette(p);
    };
    auto *code = form->findChild<QLineEdit *>(QStringLiteral("medCdFilial"));
    code->setInputMask(QStringLiteral(">nnnn; "));
    base(code, info);
    base(form->findChild<QLineEdit *>(QStringLiteral("edtNmFilial")), QApplication::palette().color(QPalette::Button));
    for (const char *name : {"medDataIni", "medDataFim"}) {
        auto *date = form->findChild<QWidget *>(QString::fromLatin1(name));
        QPalette p = date->palette();
        p.setColor(QPalette::Window, info);
        date->setPalette(p);
        date->setAutoFillBackground(true);
        auto *edit = new QLineEdit(date);
        edit->setInputMask(QStringLiteral("00/00/0000; "));
        auto *calendar = new QToolButton(date);
        calendar->setFocusPolicy(Qt::NoFocus);
        calendar->setText(QStringLiteral("…"));
        auto *layout = new QHBoxLayout(date);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(1);
        layout->addWidget(edit, 1);
        layout->addWidget(calendar);
        date->setFocusProxy(edit);
    }
}

// The loader warns once for every property of the platform's own (FormStyle, Color,
// Align, ...) and every class it builds as its base class; those are expected here.
void QuietLoader(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtWarningMsg)
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

QWidget *LoadScreen()
{
    QFile definition(QStringLiteral(":/bench/TfrmGerRequiProd.ui"));
    if (!definition.open(QIODevice::ReadOnly))
        return nullptr;
    // The loader's constructor loads every Qt Designer plug-in installed (here the Qt
    // Quick widget's, which brings Qt Quick and QML along); the screen has no widget of
    // theirs and the module's uic-made code never loads them, so the anchor does not.
    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({});
    QUiLoader loader;
    QCoreApplication::setLibraryPaths(libraryPaths);
    // The definition makes the screen visible: under a hidden parent that shows no
    // window of its own before the screen is an MDI child.
    QWidget hidden;
    const QtMessageHandler previous = qInstallMessageHandler(QuietLoader);
    QWidget *form = loader.load(&definition, &hidden);
    qInstallMessageHandler(previous);
    if (!form)
        return nullptr;
    form->setParent(nullptr);
    ApplyPlatformLook(form);
    return form;
}

QString BranchName()
{
    QSqlQuery query;
    if (!query.exec(QStringLiteral("SELECT NMFILIAL FROM FILIAL WHERE CDFILIAL = '0001'")) || !query.next())
        return {};
    return query.value(0).toString();
}

} // namespace

int main(int argc, char **argv)
{
    const char *const usage = "Usage: bench_mdi [--screen DATABASE]\n"
                              "A minimal Qt MDI program, or with --screen the request screen in plain Qt (its\n"
                              "definition through QUiLoader, the branch's name from DATABASE): bench_start's anchors.\n";
    // Before QApplication, which wants a display.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool screen = arguments.value(1) == QLatin1String("--screen");
    if (screen && arguments.size() != 3) {
        std::fputs(usage, stderr);
        return 2;
    }
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("MDI"));
    window.menuBar()->addMenu(QStringLiteral("&Arquivo"));
    window.menuBar()->addMenu(QStringLiteral("&Módulos"));
    window.menuBar()->addMenu(QStringLiteral("Aj&uda"));
    auto *area = new QMdiArea;
    window.setCentralWidget(area);
    window.resize(1024, 700);
    if (!screen) {
        QMdiSubWindow *child = area->addSubWindow(new QLabel(QStringLiteral("Gerar Requisição de Produtos")));
        child->resize(640, 480);
        child->show();
        window.show();
        return app.exec();
    }

    // As the platform does: the definitions' sizes were made for this face.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"));
    // As the host's data module: open before the main window shows.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(arguments.at(2));
    if (!db.open()) {
        std::fprintf(stderr, "bench_mdi: %s\n", qPrintable(db.lastError().text()));
        return 1;
    }
    // As the platform's Show of the main form.
    window.show();
    window.activateWindow();
    // The host's order: wait cursor, create the screen, default cursor, show.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QWidget *form = LoadScreen();
    if (!form) {
        std::fputs("bench_mdi: cannot load the request screen\n", stderr);
        return 1;
    }
    form->findChild<QLineEdit *>(QStringLiteral("medCdFilial"))->setText(QStringLiteral("0001"));
    form->findChild<QLineEdit *>(QStringLiteral("edtNmFilial"))->setText(BranchName());
    form->setFixedSize(form->size());
    QMdiSubWindow *child = area->addSubWindow(form, Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                                        | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    child->adjustSize();
    QGuiApplication::restoreOverrideCursor();
    child->move((area->width() - child->width()) / 2, (area->height() - child->height()) / 2);
    child->show();
    // As the platform's Show: the child active, its first control focused.
    area->setActiveSubWindow(child);
    return app.exec();
}
