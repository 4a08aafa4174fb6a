#pragma once

#include <QFont>
#include <QString>
#include <QStringView>
#include <vector>

namespace zuxa {

// Line breaks of a plain text at one width: at word boundaries, and inside a word that is wider
// than the line (a URL, a path). The text is laid out piece by piece, so that a caller can spread
// a huge text over many turns of the event loop; the result is the same as laying out each
// paragraph whole. Each paragraph reads in the direction of its own first strong letter (Arabic
// and Hebrew right to left), as a plain label shows it.
class WrappedTextLayout {
  public:
    struct Line {
        qsizetype start;  // into the text
        int length;
        qreal y;
        qreal ascent;
        qreal height;
        qreal width;         // natural width of the line's text
        bool right_to_left;  // its paragraph's direction: it then starts at the right edge
    };

    // Starts over for `text` (which must outlive the layout), `font` and `width` (> 0).
    void reset(const QString* text, const QFont& font, int width);

    // Lays out roughly `max_chars` more characters (at least one line); true when done.
    bool advance(qsizetype max_chars);

    bool done() const { return text_ == nullptr || position_ > text_->size(); }
    int width() const { return width_; }
    const QString* text() const { return text_; }
    qsizetype position() const { return position_; }
    qreal height() const { return y_; }
    const std::vector<Line>& lines() const { return lines_; }

    // Index of the first line whose bottom lies below `y`.
    std::size_t line_at(qreal y) const;

    // True when the paragraph starting at `start` reads right to left: its first strong letter
    // (outside isolates) is Arabic or Hebrew. Looks no further than the paragraph's end.
    static bool paragraph_is_right_to_left(QStringView text, qsizetype start);

    // Characters given to one QTextLayout: long enough for many lines, short enough that one
    // piece never stalls.
    static constexpr qsizetype PIECE_CHARS = 4096;

  private:
    void _lay_out_piece(qsizetype end, bool paragraph_ends);

    const QString* text_ = nullptr;
    QFont font_;
    int width_ = 0;
    qsizetype position_ = 0;  // next character to lay out; size() + 1 once done
    qreal y_ = 0;
    bool right_to_left_ = false;  // of the paragraph being laid out
    std::vector<Line> lines_;
};

}  // namespace zuxa
