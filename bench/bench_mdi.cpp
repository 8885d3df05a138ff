// The anchor of the start-up benchmark: a minimal Qt MDI program of the host's size, a
// main window with a menu bar and an MDI area holding one child window with a label.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("MDI"));
    window.menuBar()->addMenu(QStringLiteral("&Arquivo"));
    window.menuBar()->addMenu(QStringLiteral("&Módulos"));
    window.menuBar()->addMenu(QStringLiteral("Aj&uda"));
    auto *area = new QMdiArea;
    window.setCentralWidget(area);
    QMdiSubWindow *child = area->addSubWindow(new QLabel(QStringLiteral("Gerar Requisição de Produtos")));
    child->resize(640, 480);
    child->show();
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
