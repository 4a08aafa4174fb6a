#include "ui/details/wrapped_text_layout.h"

#include <QFontMetricsF>
#include <QStringView>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace zuxa {

void WrappedTextLayout::reset(const QString* text, const QFont& font, int width) {
    text_ = text;
    font_ = font;
    width_ = std::max(1, width);
    position_ = 0;
    y_ = 0;
    lines_.clear();
}

bool WrappedTextLayout::advance(qsizetype max_chars) {
    const qsizetype goal = position_ + std::max<qsizetype>(1, max_chars);
    while (!done() && position_ < goal) {
        const qsizetype size = text_->size();
        if (position_ == size) {
            // The text is empty or ends with a line break: one empty line, as a label shows it.
            if (lines_.empty() || text_->endsWith(QLatin1Char('\n'))) _lay_out_piece(size, true);
            position_ = size + 1;
            break;
        }
        // Looks for the paragraph's end only within one piece: a search over the whole rest of
        // a huge text at every step would make the layout quadratic.
        const qsizetype reach = std::min(size - position_, PIECE_CHARS);
        const qsizetype newline =
            QStringView(*text_).mid(position_, reach).indexOf(QLatin1Char('\n'));
        if (newline >= 0) {
            _lay_out_piece(position_ + newline, true);
            position_ += newline + 1;
            if (position_ == size) continue;  // the trailing empty line
        } else if (position_ + reach == size) {
            _lay_out_piece(size, true);
            position_ = size + 1;
        } else {
            qsizetype end = position_ + reach;
            if (text_->at(end - 1).isHighSurrogate()) --end;
            _lay_out_piece(end, false);
        }
    }
    return done();
}

void WrappedTextLayout::_lay_out_piece(qsizetype end, bool paragraph_ends) {
    qsizetype start = position_;
    qsizetype stop = end;
    if (start == 0 || text_->at(start - 1) == QLatin1Char('\n'))
        right_to_left_ = paragraph_is_right_to_left(*text_, start);
    if (paragraph_ends && stop > start && text_->at(stop - 1) == QLatin1Char('\r')) --stop;
    const QString piece = text_->mid(start, stop - start);
    if (piece.isEmpty()) {
        const QFontMetricsF metrics(font_);
        lines_.push_back({start, 0, y_, metrics.ascent(), metrics.height(), 0, right_to_left_});
        y_ += metrics.height();
        return;
    }
    QTextLayout layout(piece, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(right_to_left_ ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    std::vector<Line> found;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width_);
        found.push_back({start + line.textStart(), line.textLength(), 0, line.ascent(),
                         line.height(), line.naturalTextWidth(), right_to_left_});
    }
    layout.endLayout();
    // The piece's last line may continue in the next piece: it is laid out again from its start,
    // unless it is the only line (a piece that fits on one line is taken as it is).
    if (!paragraph_ends && found.size() > 1) {
        position_ = found.back().start;
        found.pop_back();
    } else if (!paragraph_ends) {
        position_ = end;
    }
    for (Line& line : found) {
        line.y = y_;
        y_ += line.height;
        lines_.push_back(line);
    }
}

bool WrappedTextLayout::paragraph_is_right_to_left(QStringView text, qsizetype start) {
    // The first strong letter decides (rule P2 of the bidirectional algorithm); letters inside
    // an isolate (LRI, RLI, FSI up to its PDI) do not count.
    int isolates = 0;
    for (qsizetype i = start; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (c == u'\n') break;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        switch (QChar::direction(c)) {
            case QChar::DirLRI:
            case QChar::DirRLI:
            case QChar::DirFSI:
                ++isolates;
                break;
            case QChar::DirPDI:
                if (isolates > 0) --isolates;
                break;
            case QChar::DirL:
                if (isolates == 0) return false;
                break;
            case QChar::DirR:
            case QChar::DirAL:
                if (isolates == 0) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

std::size_t WrappedTextLayout::line_at(qreal y) const {
    const auto it = std::partition_point(
        lines_.begin(), lines_.end(), [y](const Line& line) { return line.y + line.height <= y; });
    return static_cast<std::size_t>(it - lines_.begin());
}

}  // namespace zuxa
