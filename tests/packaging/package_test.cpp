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
        // The window module the executable loads when no verb is given.
        QStringLiteral("/usr/lib/" ZUXA_LIBRARY_ARCHITECTURE "/zuxa/libzuxa_gui.so"),
        // The keychain's, for `zuxa set-key` and start-up's key reader.
        QStringLiteral("/usr/lib/" ZUXA_LIBRARY_ARCHITECTURE "/zuxa/libzuxa_keychain.so"),
        // The service vendors' modules, loaded at their first use.
        QStringLiteral("/usr/lib/" ZUXA_LIBRARY_ARCHITECTURE "/zuxa/libzuxa_speech_azure.so"),
        QStringLiteral("/usr/lib/" ZUXA_LIBRARY_ARCHITECTURE "/zuxa/libzuxa_chat_openai.so"),
        QStringLiteral("/usr/share/applications/") + APP_ID + QStringLiteral(".desktop"),
        QStringLiteral("/usr/share/metainfo/") + APP_ID + QStringLiteral(".metainfo.xml"),
        QStringLiteral("/usr/share/zuxa/icons/logo.png"),
        QStringLiteral("/usr/share/man/man1/zuxa.1.gz"),
        QStringLiteral("/usr/share/doc/zuxa/copyright"),
        QStringLiteral("/usr/share/doc/zuxa/changelog.gz"),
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

// KWin trusts a program with its fake input, Caps Lock's state and window list by the entry whose
// Exec is the program's absolute path and that lists the interfaces.
TEST_F(PackageTest, TheDesktopEntryNamesTheInstalledProgramAndTheInterfacesKWinGrants) {
    QFile entry(
        installed(QStringLiteral("share/applications/") + APP_ID + QStringLiteral(".desktop")));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=/usr/bin/zuxa\n"))) << text.toStdString();
    EXPECT_TRUE(QFile::exists(installed(QStringLiteral("bin/zuxa"))));
    const QRegularExpressionMatch interfaces =
        QRegularExpression(QStringLiteral("\\nX-KDE-Wayland-Interfaces=([^\\n]*)\\n")).match(text);
    ASSERT_TRUE(interfaces.hasMatch()) << text.toStdString();
    const QStringList listed = interfaces.captured(1).split(QLatin1Char(','));
    EXPECT_TRUE(listed.contains(QStringLiteral("org_kde_kwin_fake_input")));
    EXPECT_TRUE(listed.contains(QStringLiteral("org_kde_kwin_keystate")));
    EXPECT_TRUE(listed.contains(QStringLiteral("org_kde_plasma_window_management")));
}

// Debian's own checker: no error and no warning (its informational notes are allowed).
TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
    const Finished lintian = run_program(QStringLiteral("lintian"), {deb_});
    ASSERT_GE(lintian.status, 0) << lintian.out;
    for (const QString& line : QString::fromStdString(lintian.out).split(QLatin1Char('\n')))
        EXPECT_FALSE(line.startsWith(QStringLiteral("E: ")) ||
                     line.startsWith(QStringLiteral("W: ")))
            << line.toStdString();
}

// The program reads what the network sends: it is built with Debian's hardening flags.
TEST_F(PackageTest, ProgramIsBuiltHardened) {
    const QString program = installed(QStringLiteral("bin/zuxa"));
    const Finished dynamic =
        run_program(QStringLiteral("readelf"), {QStringLiteral("-dW"), program});
    ASSERT_EQ(dynamic.status, 0) << dynamic.out;
    EXPECT_NE(dynamic.out.find("BIND_NOW"), std::string::npos) << dynamic.out;  // -z now
    EXPECT_NE(dynamic.out.find("PIE"), std::string::npos) << dynamic.out;
    const Finished header =
        run_program(QStringLiteral("readelf"), {QStringLiteral("-hlW"), program});
    ASSERT_EQ(header.status, 0) << header.out;
    EXPECT_NE(header.out.find("DYN (Position-Independent Executable"), std::string::npos);
    EXPECT_NE(header.out.find("GNU_RELRO"), std::string::npos);  // -z relro
    const Finished symbols = run_program(
        QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), program});
    ASSERT_EQ(symbols.status, 0) << symbols.out;
    EXPECT_NE(symbols.out.find("__stack_chk_fail"), std::string::npos);  // stack protector
    // _FORTIFY_SOURCE: at least one checked libc call.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("__[a-z]+_chk@"))
                    .match(QString::fromStdString(symbols.out))
                    .hasMatch());
}

// The changelog's latest entry is this version, so a release cannot forget it.
TEST_F(PackageTest, ChangelogNamesThisVersion) {
    const Finished changelog = run_program(
        QStringLiteral("zcat"), {installed(QStringLiteral("share/doc/zuxa/changelog.gz"))});
    ASSERT_EQ(changelog.status, 0) << changelog.out;
    EXPECT_EQ(changelog.out.rfind("zuxa (" ZUXA_VERSION ") ", 0), 0u) << changelog.out;
}

// The manual page renders without warnings and covers what --help lists: every command, option,
// environment variable, file and hotkey.
TEST_F(PackageTest, ManualPageCoversTheHelp) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("100"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("MAN_KEEP_STDERR"), QStringLiteral("1"));
    const Finished page =
        run_program(QStringLiteral("man"),
                    {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                     QStringLiteral("-l"), installed(QStringLiteral("share/man/man1/zuxa.1.gz"))},
                    env);
    ASSERT_EQ(page.status, 0) << page.out;
    EXPECT_EQ(page.out.find("warning"), std::string::npos) << page.out;
    // Undo the hyphenation and the line breaks of the rendered page.
    QString text = QString::fromStdString(page.out);
    text.replace(QRegularExpression(QStringLiteral("\u2010\\s*\\n\\s*")), QString());
    text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    text.replace(QChar(0x2010), QLatin1Char('-'));
    text.replace(QChar(0x2212), QLatin1Char('-'));

    const Finished help = run_program(zuxa_program_, {QStringLiteral("--help")});
    ASSERT_EQ(help.status, 0) << help.out;
    const QRegularExpression names(QStringLiteral(
        "(?<![\\w.$/-])(--[a-z-]+|[A-Z][A-Z0-9]*_[A-Z0-9_]+|Ctrl\\+Alt\\+[A-Z]|[a-z_]+\\.[a-z.]+|"
        "\\$XDG_[A-Z_]+/[\\w./]+)"));
    QStringList named;
    for (auto it = names.globalMatch(QString::fromStdString(help.out)); it.hasNext();)
        named << it.next().captured(1);
    // The commands are the first word of each line under "Commands:".
    const QString commands = QString::fromStdString(help.out)
                                 .section(QStringLiteral("Commands:\n"), 1)
                                 .section(QStringLiteral("\n\n"), 0, 0);
    for (const QString& line : commands.split(QLatin1Char('\n')))
        named << QStringLiteral("zuxa ") + line.trimmed().section(QLatin1Char(' '), 0, 0);
    named.removeDuplicates();
    EXPECT_GE(named.size(), 20) << help.out;  // the pattern found the lists
    for (const QString& name : named)
        EXPECT_TRUE(text.contains(name)) << name.toStdString() << "\n" << text.toStdString();
}

TEST_F(PackageTest, UnpackedProgramTellsItsVersionAndNeedsAKey) {
    const Finished version = run_program(zuxa_program_, {QStringLiteral("--version")});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zuxa " ZUXA_VERSION "\n");

    // Where nothing can be shown to ask for the key, the console says how to set it.
    QProcess* zuxa = start_zuxa(/*with_speech_key=*/false, [](QProcessEnvironment& env) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/zuxa-e2e-bus"));
    });
    EXPECT_EQ(wait_for_exit(zuxa, 10000), 1);
    EXPECT_NE(console().find("Zuxa cannot start: The speech key is not set: run 'zuxa set-key "
                             "speech'"),
              std::string::npos)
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
    // No icons folder is made where it was started.
    EXPECT_FALSE(QFile::exists(QDir(work_dir()).filePath(QStringLiteral("icons"))));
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
    run(QStringLiteral("wmctrl"),
        {QStringLiteral("-i"), QStringLiteral("-c"), QString::fromStdString(window)});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << app_log();
}

TEST_F(PackageTest, AutostartWritesAValidEntryAndRemovesIt) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString config = root_.filePath(QStringLiteral("config"));
    env.insert(QStringLiteral("HOME"), root_.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root_.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("ZUXA_DB"));
    const QString entry =
        config + QStringLiteral("/autostart/") + APP_ID + QStringLiteral(".desktop");
    const auto entry_text = [&entry] {
        QFile file(entry);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    // It starts in no particular folder: the database is found by its own rule.
    const Finished on = run_program(
        zuxa_program_, {QStringLiteral("autostart"), QStringLiteral("on")}, env, work_dir());
    ASSERT_EQ(on.status, 0) << on.out;
    ASSERT_TRUE(QFile::exists(entry)) << on.out;
    const Finished valid = run_program(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(valid.status, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
    QString text = entry_text();
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"") + zuxa_program_ + QStringLiteral("\"\n")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("\nPath="))) << text.toStdString();
    // Once the program is removed, a session skips the entry instead of failing at login.
    EXPECT_TRUE(text.contains(QStringLiteral("\nTryExec=") + zuxa_program_ + QLatin1Char('\n')))
        << text.toStdString();
    const Finished status =
        run_program(zuxa_program_, {QStringLiteral("autostart"), QStringLiteral("status")}, env);
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out.rfind("on (", 0), 0u) << status.out;

    // A folder that holds an earlier version's zuxa.db stays the one it starts in.
    QFile(QDir(work_dir()).filePath(QStringLiteral("zuxa.db"))).open(QIODevice::WriteOnly);
    const Finished again = run_program(
        zuxa_program_, {QStringLiteral("autostart"), QStringLiteral("on")}, env, work_dir());
    ASSERT_EQ(again.status, 0) << again.out;
    text = entry_text();
    EXPECT_TRUE(text.contains(QStringLiteral("\nPath=") + QDir(work_dir()).canonicalPath() +
                              QLatin1Char('\n')))
        << text.toStdString();
    EXPECT_EQ(run_program(QStringLiteral("desktop-file-validate"), {entry}).out, "");

    const Finished off =
        run_program(zuxa_program_, {QStringLiteral("autostart"), QStringLiteral("off")}, env);
    EXPECT_EQ(off.status, 0) << off.out;
    EXPECT_FALSE(QFile::exists(entry));
}

TEST_F(PackageTest, TheInstalledProgramLogsInTheStateFolder) {
    start_fakes("[]", "[]");
    const QString state = root_.filePath(QStringLiteral("state"));
    QProcess* zuxa = start_zuxa(
        true, [](QProcessEnvironment& env) { env.remove(QStringLiteral("ZUXA_LOG_DIR")); });
    const QString log = state + QStringLiteral("/zuxa/app_log.txt");
    const auto log_text = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    ASSERT_TRUE(wait_until(
        [&] { return log_text().find("Keyboard shortcuts enabled:") != std::string::npos; }, 15000))
        << log_text() << console();
    EXPECT_NE(log_text().find("Log file location: " + log.toStdString()), std::string::npos);
    // Nothing beside the executable, nor in the working directory.
    EXPECT_EQ(QDir(unpacked_ + QStringLiteral("/usr/bin")).entryList(QDir::Files),
              QStringList{QStringLiteral("zuxa")});
    EXPECT_FALSE(QFile::exists(QDir(work_dir()).filePath(QStringLiteral("app_log.txt"))));
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+alt+x")});
    EXPECT_EQ(wait_for_exit(zuxa, 5000), 0) << log_text();
}

}  // namespace
}  // namespace zuxa::e2e
