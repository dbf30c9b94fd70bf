// A stand-in for a desktop application: one window titled by its argument. The tests start it
// under the name of the program it stands for (a link named "blender"), as the system names it.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel window(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("stand-in"));
    window.setWindowTitle(window.text());
    window.resize(300, 200);
    window.show();
    return app.exec();
}
