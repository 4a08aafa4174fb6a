#pragma once

#include <QFrame>

#include "store/speech_log_row.h"

namespace zuxa {

// One utterance of the SPEECH list: time of day, the application pill and the text.
class RecordCard : public QFrame {
    Q_OBJECT
  public:
    RecordCard(QWidget* parent, const SpeechLogRow& row);
};

}  // namespace zuxa
