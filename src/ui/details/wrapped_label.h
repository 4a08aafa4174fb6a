#pragma once

#include <QLabel>
#include <QTimer>

#include "ui/details/wrapped_text_layout.h"

namespace zuxa {

// A plain-text label that wraps at word boundaries and, where a word is wider than the line,
// inside it; a right-to-left paragraph ends at the label's right edge. Only the lines in view
// are painted. A long text is laid out in slices between
// other events, so the window keeps answering while the label grows to its full height.
class WrappedLabel : public QLabel {
    Q_OBJECT
  public:
    WrappedLabel(QWidget* parent, const QString& text, const QFont& font, const QString& color,
                 const QString& background);

    // Replaces the text and starts its layout over.
    void set_plain_text(const QString& text);
    // Lines are at most `pixels` wide, however wide the label is: a wider label keeps its room,
    // so that right-to-left lines still end at its right edge.
    void set_wrap_width(int pixels);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // True once the text is laid out whole at the label's current width.
    bool layout_done() const;
    const WrappedTextLayout& text_layout() const { return layout_; }

    // Characters laid out at once; a longer text continues in slices of about SLICE_MS.
    static constexpr qsizetype SYNC_CHARS = 16384;
    static constexpr int SLICE_MS = 8;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The layout at `width` text pixels, started over when the width changed.
    void _lay_out_at(int width) const;
    void _continue_layout();
    int _text_width(int widget_width) const;

    QString text_;
    int wrap_width_ = QWIDGETSIZE_MAX;
    mutable WrappedTextLayout layout_;  // at the label's own width: what is painted
    mutable WrappedTextLayout probe_;   // a short text at another width
    mutable QTimer slices_;
};

}  // namespace zuxa
