/*
 * Asks for a speech key in a modal form and hands it to the injected store function, which reports
 * failure as text. Save stores the key and accepts the dialog only on success. A failure keeps it
 * open, shows the reason and reveals the button that accepts the key without storing it. The
 * caller reads key() and stored() after exec(); a plain quit leaves the key empty.
 */
#include "app/speech_key_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "shell/utf8_path.h"

namespace zuxa {
namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

SpeechKeyDialog::SpeechKeyDialog(StoreKey store, std::filesystem::path settings_file,
                                 QWidget* parent)
    : QDialog(parent), store_(std::move(store)), settings_file_(std::move(settings_file)) {
    setWindowTitle(QStringLiteral("Zuxa: speech key"));
    setMinimumWidth(460);

    auto* intro = new QLabel(
        QStringLiteral("Zuxa types what you say with the Azure Speech service, which needs your "
                       "speech key. Paste it here: it is kept in the system keychain (as "
                       "\"zuxa set-key speech\" does) and never shown."),
        this);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);

    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("speech_key"));
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Azure Speech key"));
    // Nothing typed here may leave through the clipboard or a drag.
    field_->setContextMenuPolicy(Qt::NoContextMenu);
    field_->setDragEnabled(false);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("message"));
    // Plain text matters because the message carries error text and a file path, which Qt could
    // otherwise take for markup. Selectable text lets the user copy the path.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();

    save_ = new QPushButton(QStringLiteral("Save and start"), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setDefault(true);
    this_run_ = new QPushButton(QStringLiteral("Use for this run only"), this);
    this_run_->setObjectName(QStringLiteral("this_run"));
    // Hidden until a store has failed; _save() then shows it, and it stays for later tries.
    this_run_->hide();
    quit_ = new QPushButton(QStringLiteral("Quit"), this);
    quit_->setObjectName(QStringLiteral("quit"));
    // QDialog lets Enter press a focused auto-default button. With that off, Enter presses the
    // default Save button even while Quit has the focus.
    quit_->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(quit_);
    buttons->addWidget(this_run_);
    buttons->addWidget(save_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(field_);
    layout->addWidget(message_);
    layout->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, [this] { _save(); });
    connect(this_run_, &QPushButton::clicked, this, [this] { _use_for_this_run(); });
    connect(quit_, &QPushButton::clicked, this, &QDialog::reject);
    field_->setFocus();
}

// Trims the white space a paste may bring along: "  abc " gives "abc", and blanks alone count as
// no key.
std::string SpeechKeyDialog::_typed_key() const {
    return field_->text().trimmed().toStdString();
}

void SpeechKeyDialog::_say(const QString& text) {
    message_->setText(text);
    message_->show();
}

void SpeechKeyDialog::_save() {
    const std::string key = _typed_key();
    if (key.empty()) {
        _say(QStringLiteral("Paste the key first."));
        field_->setFocus();
        return;
    }
    // The keychain may take a while (an unlock prompt): nothing is pressed twice meanwhile.
    const QList<QWidget*> parts{field_, save_, this_run_, quit_};
    for (QWidget* part : parts) part->setEnabled(false);
    _say(QStringLiteral("Storing the key in the system keychain..."));
    // Set for the whole store call, so that done() refuses to close the dialog under it.
    storing_ = true;
    std::string why_not;
    try {
        why_not = store_(key);
    } catch (const std::exception& error) {
        // A thrown failure takes the same path as a returned one, so the flag is cleared and the
        // buttons come back.
        why_not = error.what();
    }
    // Must be cleared before accept() below, which ends in done() and would otherwise be ignored.
    storing_ = false;
    for (QWidget* part : parts) part->setEnabled(true);
    if (why_not.empty()) {
        key_ = key;
        stored_ = true;
        accept();
        return;
    }
    _say(QStringLiteral("The key could not be stored: ") + q(why_not) +
         QStringLiteral(".\n\nIt can also go in the environment variable SPEECH_KEY, or in the "
                        "settings file ") +
         q(path_to_utf8(settings_file_)) +
         QStringLiteral(" as the line key=... under [speech] (kept there in the clear: make the "
                        "file readable only by you). Or use it for this run only."));
    this_run_->show();
}

// Accept, reject, Escape and the window's close button all end here, so this one check covers
// every way out.
void SpeechKeyDialog::done(int result) {
    if (storing_) return;
    QDialog::done(result);
}

void SpeechKeyDialog::_use_for_this_run() {
    const std::string key = _typed_key();
    if (key.empty()) {
        _say(QStringLiteral("Paste the key first."));
        return;
    }
    // Leaves stored_ false, which is how the caller tells this key from one in the keychain.
    key_ = key;
    accept();
}

}  // namespace zuxa
