#pragma once

#include <QFrame>

#include "store/speech_log_row.h"

class QPushButton;

namespace zuxa {

// One utterance of the SPEECH list: time of day, the application pill, the text, and the way
// to delete it: its button, the Delete key while the card has the focus, its context menu.
class RecordCard : public QFrame {
    Q_OBJECT
  public:
    RecordCard(QWidget* parent, const SpeechLogRow& row);

    QPushButton* delete_button() const { return delete_button_; }

  signals:
    void delete_requested();
    void context_menu_requested(const QPoint& global_pos);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void _set_border(const char* color);
    QPushButton* delete_button_ = nullptr;
};

}  // namespace zuxa
