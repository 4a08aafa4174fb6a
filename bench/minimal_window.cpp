// The yardstick for bench/startup.sh: the smallest Qt Widgets program that shows a window of
// the main window's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("MinimalQt"));
    window.resize(400, 650);
    window.show();
    return app.exec();
}
