#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zuxa {

// The question at a start without a speech key: the key is typed hidden and stored in the
// system keychain, as `zuxa set-key speech` does. When the keychain takes none, it says where
// else the key can go (the environment, the settings file) and offers to use it for this run
// only. It may take the focus: the user started the program, nothing is being dictated yet.
//
// Its parts carry object names for tests: "speech_key", "save", "this_run", "quit", "message".
class SpeechKeyDialog : public QDialog {
  public:
    // Stores a key; empty when stored, else why not (never holding the key).
    using StoreKey = std::function<std::string(const std::string& key)>;

    SpeechKeyDialog(StoreKey store, std::filesystem::path settings_file, QWidget* parent = nullptr);

    // After the dialog: the key to use, stored or for this run only; empty when the user quit.
    const std::string& key() const { return key_; }
    bool stored() const { return stored_; }

    // Escape or the window's close button while the keychain is at work waits for it.
    void done(int result) override;

  private:
    void _save();
    void _use_for_this_run();
    std::string _typed_key() const;
    void _say(const QString& text);

    StoreKey store_;
    std::filesystem::path settings_file_;
    QLineEdit* field_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* this_run_ = nullptr;
    QPushButton* quit_ = nullptr;
    std::string key_;
    bool stored_ = false;
    bool storing_ = false;
};

}  // namespace zuxa
