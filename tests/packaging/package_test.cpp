// The Debian package that cpack builds: its files, its fields, the validators, and the program
// unpacked from it into a temporary root, started on the private desktop.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <string>

#include "e2e/desktop_fixture.h"

namespace zuxa::e2e {
namespace {

const QString APP_ID = QStringLiteral(ZUXA_APP_ID);

struct Finished {
    int status = -1;
    std::string out;  // standard output and error together
};

Finished run_program(const QString& program, const QStringList& args,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                     const QString& dir = QString()) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!dir.isEmpty()) process.setWorkingDirectory(dir);
    process.start(program, args);
    Finished result;
    if (!process.waitForStarted(5000)) return result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(3000);
        return result;
    }
    result.out = process.readAll().toStdString();
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

// The one package in the folder cpack wrote to.
QString package_file() {
    const QDir dir(QStringLiteral(ZUXA_PACKAGE_DIR));
    const QStringList debs = dir.entryList({QStringLiteral("*.deb")}, QDir::Files);
    return debs.size() == 1 ? dir.filePath(debs.front()) : QString();
}

class PackageTest : public DesktopFixture {
  protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        if (IsSkipped()) return;
        deb_ = package_file();
        ASSERT_FALSE(deb_.isEmpty()) << "no single .deb in " ZUXA_PACKAGE_DIR;
        unpacked_ = root_.filePath(QStringLiteral("unpacked"));
        const Finished unpack =
            run_program(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb_, unpacked_});
        ASSERT_EQ(unpack.status, 0) << unpack.out;
        // Only the installed icons: the working directory has none.
        QDir(QDir(work_dir()).filePath(QStringLiteral("icons"))).removeRecursively();
        zuxa_program_ = unpacked_ + QStringLiteral("/usr/bin/zuxa");
    }

    QString installed(const QString& path) const {
        return unpacked_ + QStringLiteral("/usr/") + path;
    }

    QString deb_;
    QString unpacked_;
};

TEST_F(PackageTest, ListsTheInstalledLayout) {
    const Finished contents =
        run_program(QStringLiteral("dpkg-deb"), {QStringLiteral("--contents"), deb_});
    ASSERT_EQ(contents.status, 0) << contents.out;
    QStringList files;
    for (const QString& line : QString::fromStdString(contents.out).split(QLatin1Char('\n'))) {
        const QString path = line.section(QLatin1Char(' '), -1);
        if (path.startsWith(QStringLiteral("./")) && !path.endsWith(QLatin1Char('/')))
            files << path.mid(1);
    }
    QStringList expected = {
        QStringLiteral("/usr/bin/zuxa"),
        QStringLiteral("/usr/share/applications/") + APP_ID + QStringLiteral(".desktop"),
        QStringLiteral("/usr/share/metainfo/") + APP_ID + QStringLiteral(".metainfo.xml"),
        QStringLiteral("/usr/share/zuxa/icons/logo.png"),
    };
    for (const char* size : {"48x48", "64x64", "128x128", "256x256"})
        expected << QStringLiteral("/usr/share/icons/hicolor/%1/apps/%2.png")
                        .arg(QLatin1String(size), APP_ID);
    files.sort();
    expected.sort();
    EXPECT_EQ(files, expected) << contents.out;

    const Finished fields = run_program(
        QStringLiteral("dpkg-deb"),
        {QStringLiteral("--field"), deb_, QStringLiteral("Package"), QStringLiteral("Version"),
         QStringLiteral("Depends"), QStringLiteral("Recommends")});
    ASSERT_EQ(fields.status, 0) << fields.out;
    EXPECT_NE(fields.out.find("Package: zuxa"), std::string::npos) << fields.out;
    EXPECT_NE(fields.out.find("Version: " ZUXA_VERSION), std::string::npos) << fields.out;
    // From dpkg-shlibdeps: the libraries the binary links.
    for (const char* library : {"libqt6widgets6", "libsqlite3-0", "libcurl4", "libxtst6", "libc6"})
        EXPECT_NE(fields.out.find(library), std::string::npos) << library << "\n" << fields.out;
    const std::string recommends = fields.out.substr(fields.out.find("Recommends:"));
    EXPECT_NE(recommends.find("xdotool"), std::string::npos) << fields.out;
    EXPECT_NE(recommends.find("wmctrl"), std::string::npos) << fields.out;
    // Emoji and CJK text in utterances and tasks need fonts beyond DejaVu.
    EXPECT_NE(recommends.find("fonts-noto-color-emoji"), std::string::npos) << fields.out;
    EXPECT_NE(recommends.find("fonts-noto-cjk"), std::string::npos) << fields.out;
}

TEST_F(PackageTest, DesktopEntryAndMetainfoPassTheirValidators) {
    const Finished desktop = run_program(
        QStringLiteral("desktop-file-validate"),
        {installed(QStringLiteral("share/applications/") + APP_ID + QStringLiteral(".desktop"))});
    EXPECT_EQ(desktop.status, 0) << desktop.out;
    EXPECT_EQ(desktop.out, "");
    const Finished metainfo = run_program(
        QStringLiteral("appstreamcli"),
        {QStringLiteral("validate"), QStringLiteral("--no-net"),
         installed(QStringLiteral("share/metainfo/") + APP_ID + QStringLiteral(".metainfo.xml"))});
    EXPECT_EQ(metainfo.status, 0) << metainfo.out;
}

TEST_F(PackageTest, UnpackedProgramTellsItsVersionAndNeedsAKey) {
    const Finished version = run_program(zuxa_program_, {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zuxa " ZUXA_VERSION "\n");

    QProcess* zuxa = start_zuxa(/*with_speech_key=*/false);
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 1);
    EXPECT_NE(console().find("Zuxa cannot start: The speech key is not set"), std::string::npos)
        << console();
}

TEST_F(PackageTest, UnpackedProgramShowsItsWindowWithTheInstalledIcons) {
    start_fakes("[]", "[]");
    QProcess* zuxa = start_zuxa();
    const std::string window = wait_for_main_window(zuxa);
    ASSERT_FALSE(window.empty()) << app_log();
    EXPECT_TRUE(wait_for_log("Icons: " +
                             (unpacked_ + QStringLiteral("/usr/share/zuxa/icons")).toStdString()))
        << app_log();
    // The window icon is the installed logo: the window manager sees a 256 x 256 icon.
    // The first icon's width and height, as the window manager reads them.
    std::string icon;
    EXPECT_TRUE(wait_until(
        [&] {
            icon = run(QStringLiteral("xprop"),
                       {QStringLiteral("-id"), QString::fromStdString(window), QStringLiteral("-f"),
                        QStringLiteral("_NET_WM_ICON"), QStringLiteral("32c"),
                        QStringLiteral(" = $0, $1\n"), QStringLiteral("_NET_WM_ICON")});
            return icon.find("= 256, 256") != std::string::npos;
        },
        5000))
        << icon;
    EXPECT_EQ(app_log().find("Error loading details icon"), std::string::npos) << app_log();
    // The window manager's class is the one the menu entry names, so docks match them.
    QFile entry(
        installed(QStringLiteral("share/applications/") + APP_ID + QStringLiteral(".desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch wm_class_key =
        QRegularExpression(QStringLiteral("\\nStartupWMClass=([^\\n]*)\\n"))
            .match(QString::fromUtf8(entry.readAll()));
    ASSERT_TRUE(wm_class_key.hasMatch());
    const std::string wm_class =
        run(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::fromStdString(window), QStringLiteral("WM_CLASS")});
    // WM_CLASS(STRING) = "instance", "class"
    EXPECT_TRUE(wm_class.ends_with(", \"" + wm_class_key.captured(1).toStdString() + "\""))
        << wm_class;
    EXPECT_FALSE(QDir(QDir(work_dir()).filePath(QStringLiteral("icons")))
                     .exists(QStringLiteral("logo.png")));
    run(QStringLiteral("wmctrl"),
        {QStringLiteral("-i"), QStringLiteral("-c"), QString::fromStdString(window)});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

TEST_F(PackageTest, AutostartWritesAValidEntryAndRemovesIt) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString config = root_.filePath(QStringLiteral("config"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    const QString entry =
        config + QStringLiteral("/autostart/") + APP_ID + QStringLiteral(".desktop");

    const Finished on = run_program(
        zuxa_program_, {QStringLiteral("autostart"), QStringLiteral("on")}, env, work_dir());
    ASSERT_EQ(on.status, 0) << on.out;
    ASSERT_TRUE(QFile::exists(entry)) << on.out;
    const Finished valid = run_program(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(valid.status, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + zuxa_program_ + QStringLiteral("\"\n")))
        << text.toStdString();
    // Once the program is removed, a session skips the entry instead of failing at login.
    EXPECT_TRUE(text.contains(QStringLiteral("\nTryExec=") + zuxa_program_ + QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nPath=") + QDir(work_dir()).canonicalPath() +
                              QLatin1Char('\n')))
        << text.toStdString();
    const Finished status =
        run_program(zuxa_program_, {QStringLiteral("autostart"), QStringLiteral("status")}, env);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out.rfind("on (", 0), 0u) << status.out;

    const Finished off =
        run_program(zuxa_program_, {QStringLiteral("autostart"), QStringLiteral("off")}, env);
    EXPECT_EQ(off.status, 0) << off.out;
    EXPECT_FALSE(QFile::exists(entry));
}

}  // namespace
}  // namespace zuxa::e2e
