// The message log: lines from any thread, shown in call order; usage blocks also update the
// usage tab's counters.
#include <QLabel>
#include <QPoint>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextFrameFormat>

#include "ui/main/dictoro_gui.h"
#include "ui/main/log_port.h"
#include "ui/main/main_window_helpers.h"
#include "ui/main/usage_block.h"

namespace zuxa {

using main_window::place_centre;
using main_window::q;

namespace {

// Extra space above and below every line of the panel.
constexpr int LINE_SPACING = 2;

}  // namespace

std::function<void(const std::string&)> DictoroGUI::log_function() const {
    return [port = port_](const std::string& message) { port->log(message); };
}

void DictoroGUI::log_message(const std::string& message) {
    port_->log(message);
}

void DictoroGUI::_display_messages(const QStringList& messages) {
    if (messages.isEmpty()) return;
    QTextCursor cursor(log_area_->document());
    cursor.movePosition(QTextCursor::End);
    // One insertion per batch, so the layout runs once for all of it. Line breaks in the text
    // start blocks that inherit the format of the block they split.
    cursor.beginEditBlock();
    // The first line goes into the document's one block; every later line starts a block,
    // and so does every line break in a line's own text. New blocks inherit the spacing.
    if (log_has_lines_) cursor.insertBlock();
    log_has_lines_ = true;
    cursor.insertText(messages.join(QLatin1Char('\n')));
    cursor.endEditBlock();
    QScrollBar* bar = log_area_->verticalScrollBar();
    bar->setValue(bar->maximum());

    for (const QString& message : messages) {
        if (!message.contains(QLatin1String(USAGE_MARKER))) continue;
        const auto block = UsageBlock::parse(message.toStdString());
        if (!block) continue;
        const auto set_value = [](QLabel* label, const std::string& value) {
            label->setText(q(value));
            label->adjustSize();
            place_centre(label, QPoint(58, 18));
        };
        if (block->words_typed) set_value(usage_labels_.at(q("words")), *block->words_typed);
        if (block->api_calls) set_value(usage_labels_.at(q("api calls")), *block->api_calls);
    }
}

void DictoroGUI::_apply_line_spacing() {
    // The layout merges a block's bottom margin with the next block's top margin and drops
    // the margins at the frame's edges: the frame's padding gives the space above the first
    // and below the last line, the top margins the space below one line plus above the next.
    QTextDocument* document = log_area_->document();
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setPadding(LINE_SPACING);
    document->rootFrame()->setFrameFormat(frame);
    QTextBlockFormat line;
    line.setTopMargin(2 * LINE_SPACING);
    QTextCursor(document).setBlockFormat(line);
    log_has_lines_ = false;
}

void DictoroGUI::_clear_panel() {
    port_->discard_pending();
    log_area_->clear();
    _apply_line_spacing();
}

void DictoroGUI::clear_log() {
    _clear_panel();
    log_message("Log cleared");
}

}  // namespace zuxa
