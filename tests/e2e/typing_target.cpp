// A plain text window for the end-to-end run: whatever is typed into it is written to the file
// named by its first argument after every change.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString path = QString::fromLocal8Bit(argv[1]);
    QPlainTextEdit edit;
    edit.setWindowTitle(QStringLiteral("ZuxaTarget"));
    edit.resize(500, 300);
    edit.move(700, 300);
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(edit.toPlainText().toUtf8());
    });
    edit.show();
    edit.activateWindow();
    return app.exec();
}
