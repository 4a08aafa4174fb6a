// The message log: lines from any thread, shown in call order; usage blocks also update the
// usage tab's counters.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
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
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/main/dictoro_gui.h"
#include "ui/main/log_port.h"
#include "ui/main/main_window_helpers.h"
#include "ui/main/usage_block.h"

namespace zuxa {

using main_window::place_centre;
using main_window::q;

namespace {

// Space left and right of the panel's text inside its area.
constexpr int LOG_SIDE_MARGIN = 6;

}  // namespace

std::function<void(const std::string&)> DictoroGUI::log_function() const {
    return [port = port_](const std::string& message) { port->log(message); };
}

std::function<void(const std::string&)> DictoroGUI::show_function() const {
    return [port = port_](const std::string& message) { port->show(message); };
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
    _trim_log();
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
    // Every line, a wrapped one too, is the font's height and LOG_LINE_SPACING twice, which
    // the layout puts below the line's text. With no margins besides, all lines have one
    // height, so that the panel can show and scroll by whole lines.
    QTextDocument* document = log_area_->document();
    document->setDocumentMargin(0);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setPadding(0);
    // Beside the text, the room it always had.
    frame.setLeftMargin(LOG_SIDE_MARGIN);
    frame.setRightMargin(LOG_SIDE_MARGIN);
    document->rootFrame()->setFrameFormat(frame);
    QTextBlockFormat line;
    line.setLineHeight(2 * LOG_LINE_SPACING, QTextBlockFormat::LineDistanceHeight);
    QTextCursor(document).setBlockFormat(line);
    log_has_lines_ = false;
}

int DictoroGUI::_measure_line_pitch() const {
    // As the panel's own layout makes them: two lines in the panel's font and format.
    QTextDocument probe;
    probe.setDefaultFont(log_area_->font());
    probe.setDocumentMargin(0);  // the height of lines does not depend on the width
    probe.setTextWidth(log_area_->width());
    QTextCursor cursor(&probe);
    QTextBlockFormat line;
    line.setLineHeight(2 * LOG_LINE_SPACING, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(line);
    cursor.insertText(QStringLiteral("Mg"));
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("Mg"));
    const qreal second = probe.documentLayout()->blockBoundingRect(probe.lastBlock()).top();
    return std::max(1, int(std::lround(second)));
}

void DictoroGUI::_scroll_log(const QWheelEvent& event) {
    // Whole lines only, so that no line is ever cut at the panel's edges. A notch scrolls the
    // system's number of lines; finer wheels and touchpads add up until they make a line.
    int lines = 0;
    const int pixels = event.pixelDelta().y();
    const int angle = event.angleDelta().y();
    const int delta = pixels != 0 ? pixels : angle;
    if (delta == 0) return;
    if ((delta > 0) != (log_wheel_rest_ > 0)) log_wheel_rest_ = 0;
    log_wheel_rest_ += delta;
    const int unit = pixels != 0 ? log_line_pitch_
                                 : std::max(1, 120 / std::max(1, QApplication::wheelScrollLines()));
    lines = -log_wheel_rest_ / unit;
    log_wheel_rest_ %= unit;
    if (lines == 0) return;
    QScrollBar* bar = log_area_->verticalScrollBar();
    const int top_line = (bar->value() + log_line_pitch_ / 2) / log_line_pitch_;
    bar->setValue(std::clamp((top_line + lines) * log_line_pitch_, 0, bar->maximum()));
}

void DictoroGUI::_trim_log() {
    // The oldest lines go; every new line brings the end into view anyway.
    QTextDocument* document = log_area_->document();
    const int excess = document->blockCount() - LOG_PANEL_MAX_LINES;
    if (excess <= 0) return;
    QTextCursor cut(document);
    cut.setPosition(document->findBlockByNumber(excess).position(), QTextCursor::KeepAnchor);
    cut.removeSelectedText();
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
