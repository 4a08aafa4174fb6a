// The second yardstick for bench/startup.sh: a Qt Widgets window of the main window's size with
// a column of labels, two buttons, a text panel and a tray icon, and nothing behind them.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("LabelledQt"));
    window.resize(400, 650);
    auto* layout = new QVBoxLayout(&window);
    for (int i = 0; i < 8; ++i) {
        auto* label = new QLabel(QStringLiteral("Label %1").arg(i), &window);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addWidget(new QPushButton(QStringLiteral("Start"), &window));
    layout->addWidget(new QPushButton(QStringLiteral("Details"), &window));
    auto* log = new QPlainTextEdit(&window);
    log->setReadOnly(true);
    log->appendPlainText(QStringLiteral("ready"));
    layout->addWidget(log);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    window.show();
    return app.exec();
}
