// The message log: lines from any thread, shown in call order; usage blocks also update the
// usage tab's counters.
#include "ui/main/dictoro_gui.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPoint>
#include <QScrollBar>

#include "ui/main/log_port.h"
#include "ui/main/main_window_helpers.h"
#include "ui/main/usage_block.h"

namespace zuxa {

using main_window::place_centre;
using main_window::q;

std::function<void(const std::string&)> DictoroGUI::log_function() const {
    return [port = port_](const std::string& message) { port->log(message); };
}

void DictoroGUI::log_message(const std::string& message) {
    port_->log(message);
}

void DictoroGUI::_display_message(const QString& message, bool scroll) {
    log_area_->appendPlainText(message);
    if (scroll) {
        QScrollBar* bar = log_area_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    if (const auto block = UsageBlock::parse(message.toStdString())) {
        const auto set_value = [](QLabel* label, const std::string& value) {
            label->setText(q(value));
            label->adjustSize();
            place_centre(label, QPoint(58, 18));
        };
        if (block->words_typed) set_value(usage_labels_.at(q("words")), *block->words_typed);
        if (block->api_calls) set_value(usage_labels_.at(q("api calls")), *block->api_calls);
    }
}

void DictoroGUI::clear_log() {
    log_area_->clear();
    log_message("Log cleared");
}

}  // namespace zuxa
