// Texts of any shape in the details window: unbroken words, one wide badge, huge texts, over a
// real SQLite file on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <functional>

#include "store/database.h"
#include "support/qt_wait.h"
#include "ui/details/action_card.h"
#include "ui/details/actions_pane.h"
#include "ui/details/badge_label.h"
#include "ui/details/date_picker.h"
#include "ui/details/details_fonts.h"
#include "ui/details/details_seed.h"
#include "ui/details/details_texts.h"
#include "ui/details/details_window.h"
#include "ui/details/records_pane.h"
#include "ui/details/scroll_area.h"
#include "ui/details/summary_pane.h"
#include "ui/details/task_detail_view.h"
#include "ui/details/wrapped_label.h"
#include "ui/details/wrapped_text_layout.h"
#include "ui/kit/tooltip.h"

// Readable failures: a QString prints as its text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace zuxa {
namespace {

using namespace std::chrono_literals;
using testing::DetailsSeed;

// A Friday. The windows take it as their clock, so ages and the calendar's "today" do not depend
// on the day the tests run. In the fixture's zone, two hours ahead of UTC, it is 17:00 on the same
// date.
const QDateTime NOW(QDate(2025, 3, 14), QTime(15, 0, 0), QTimeZone::utc());
// One hour before NOW, in UTC and in the form the store's rows use.
const std::string CREATED = "2025-03-14 14:00:00";
// 418 characters without a blank (20 + 300 + 18 + 80), so a line can break only inside the word.
const std::string URL =
    "https://example.com/" + std::string(300, 'a') + "/index.html?query=" + std::string(80, 'q');

// Five rounds let a posted layout lead to further events. It does not wait for anything that comes
// later, such as a timer; tests that need that use wait_until_events().
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The text each line shows, in order.
QStringList line_texts(const WrappedTextLayout& layout) {
    QStringList lines;
    // start and length count UTF-16 units of the layout's own text, and the characters of a
    // paragraph break belong to no line.
    for (const auto& line : layout.lines()) lines << layout.text()->mid(line.start, line.length);
    return lines;
}

// Where `widget` lies in `area`'s viewport.
QRect in_viewport(QWidget* widget, ScrollArea* area) {
    // mapTo() needs the viewport to be an ancestor of the widget. The result can lie partly or
    // wholly outside the viewport when the list is scrolled or a row is too wide.
    return QRect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
}

// Checks three rules of the layout: the lines joined together give the text without its break
// characters, each line starts where the one before ends in height, and no line is wider than
// asked.
TEST(WrappedTextLayout, LongWordsBreakInsideAndNothingIsLostOrRepeated) {
    const QFont font = dejavu_font(9);
    struct Case {
        QString text;
        int width;
    };
    // The width of 1 forces a break after every character. Each emoji is two UTF-16 units, so its
    // 6000 units offer many places where a careless break would cut a pair in half.
    const std::vector<Case> cases = {
        {QString::fromStdString(URL), 200},
        {QStringLiteral("see ") + QString::fromStdString(URL) + QStringLiteral(" now"), 120},
        {QStringLiteral("/home/user/") + QString(500, QLatin1Char('x')) + QStringLiteral(".txt"),
         1},
        {QStringLiteral("a\r\nb\n\nc\n"), 300},
        {QString(10000, QChar(0x4E2D)), 300},  // CJK: no spaces at all
        {QStringLiteral("😀").repeated(3000), 150},
    };
    for (const Case& c : cases) {
        WrappedTextLayout layout;
        // The layout is handed the address of the text, so the string has to outlive it and stay
        // unchanged while lines are read.
        layout.reset(&c.text, font, c.width);
        // The budget is far larger than any of these texts, so one call finishes the layout, and
        // true says that nothing is left.
        EXPECT_TRUE(layout.advance(1 << 30));
        EXPECT_GT(layout.lines().size(), 1u) << c.text.left(20).toStdString();
        QString joined;
        qreal y = 0;
        for (const auto& line : layout.lines()) {
            // A single character may be wider than a 1-pixel line; otherwise a line fits.
            if (line.length > 2) {
                // Half a pixel allows for fractional glyph widths.
                EXPECT_LE(line.width, c.width + 0.5);
            }
            // y is summed here from the heights of the lines before, so a gap or an overlap
            // between two lines shows up at once.
            EXPECT_DOUBLE_EQ(line.y, y);
            y += line.height;
            // A line that began with a low surrogate would have torn an emoji from its first half.
            EXPECT_FALSE(c.text.at(line.start).isLowSurrogate());
            joined += c.text.mid(line.start, line.length);
        }
        // Only \r and \n may be missing from the joined lines. Blanks at a line's end still count
        // as part of that line.
        QString expected = c.text;
        expected.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        EXPECT_EQ(joined, expected) << c.text.left(20).toStdString();
        EXPECT_DOUBLE_EQ(layout.height(), y);
    }
    // "a\r\nb\n\nc\n": four paragraphs and the empty line after the last break.
    const QString paragraphs = QStringLiteral("a\r\nb\n\nc\n");
    WrappedTextLayout layout;
    layout.reset(&paragraphs, font, 300);
    layout.advance(1 << 30);
    // "\r\n" is one break, so no empty line stands between a and b. The doubled \n gives the empty
    // third line and the final \n the empty fifth.
    EXPECT_EQ(line_texts(layout), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QString(),
                                               QStringLiteral("c"), QString()}));
}

// Long paragraphs are laid out piece by piece. The result must have the same line starts as one
// QTextLayout over the whole text, or a piece border would show as an odd break.
TEST(WrappedTextLayout, PiecesBreakWhereTheWholeParagraphBreaks) {
    // Words of varied lengths, many pieces long, with one unbroken run across a piece border.
    QString text;
    // Word lengths run through 1 to 13 in a mixed order: 1, 8, 2, 9 and so on. After word 380 the
    // run of z starts at character 3040, and the next word follows it without a blank.
    for (int i = 0; text.size() < 30000; ++i) {
        text += QString(1 + (i * 7) % 13, QChar(u'a' + i % 26)) + QLatin1Char(' ');
        if (i == 380) text += QString(900, QLatin1Char('z'));
    }
    const QFont font = dejavu_font(9);
    WrappedTextLayout pieces;
    pieces.reset(&text, font, 333);
    // A small budget per call makes the layout stop and resume many times, so the place where it
    // left off is tested as well.
    while (!pieces.advance(1000)) {
    }

    QTextLayout whole(text, font);
    QTextOption option;
    // The reference has to break by the same rule: between words where possible and inside a word
    // where not.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    whole.setTextOption(option);
    std::vector<qsizetype> starts;
    whole.beginLayout();
    // createLine() returns an invalid line once the text is used up. The width has to be set on
    // each line before the next is created, for it decides where that one starts.
    for (QTextLine line = whole.createLine(); line.isValid(); line = whole.createLine()) {
        line.setLineWidth(333);
        starts.push_back(line.textStart());
    }
    whole.endLayout();

    // An assertion, because the loop below reads both lists at the same index.
    ASSERT_EQ(pieces.lines().size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(pieces.lines()[i].start, starts[i]) << "line " << i;
}

// Each paragraph reads in the direction of its own first strong letter.
TEST(WrappedTextLayout, EachParagraphTakesItsDirectionFromItsOwnText) {
    struct Case {
        const char* name;
        QString text;
        std::vector<bool> right_to_left;  // per paragraph
    };
    // Digits and punctuation do not decide a direction, so "15:30" leaves it to the Hebrew after
    // it, and a text without letters falls back to left to right. Letters between U+2066 and
    // U+2069 are isolated and are passed over in the search for the first strong one.
    const std::vector<Case> cases = {
        {"Arabic", QStringLiteral("مرحبا بالعالم."), {true}},
        {"Hebrew, digits, English", QStringLiteral("שלום 123 world"), {true}},
        {"digits, then Hebrew", QStringLiteral("15:30 פגישה עם Dana"), {true}},
        {"Latin", QStringLiteral("Call the bank."), {false}},
        {"Latin, then Hebrew", QStringLiteral("Dana אמרה שלום"), {false}},
        {"no letters at all", QStringLiteral("12:30 - 45"), {false}},
        {"an isolate does not count", QStringLiteral("\u2066Dana\u2069 אמרה"), {true}},
        {"emoji, then Arabic", QStringLiteral("😀 مرحبا"), {true}},
        {"one per paragraph",
         QStringLiteral("Hello\nمرحبا.\n123\nשלום"),
         {false, true, false, true}},
    };
    for (const Case& c : cases) {
        WrappedTextLayout layout;
        layout.reset(&c.text, dejavu_font(9), 300);
        layout.advance(1 << 30);
        std::vector<bool> got;
        // Picks the first line of each paragraph: the one at 0 or just after a \n. In the last
        // case these start at 0, 6, 13 and 17, which gives four entries.
        for (const auto& line : layout.lines())
            if (line.start == 0 || c.text.at(line.start - 1) == u'\n')
                got.push_back(line.right_to_left);
        EXPECT_EQ(got, c.right_to_left) << c.name;
    }
    // A paragraph longer than one piece keeps its direction on every line.
    QString long_arabic;
    // At least three pieces long, so that pieces exist which neither begin nor end the paragraph.
    while (long_arabic.size() < 3 * WrappedTextLayout::PIECE_CHARS)
        long_arabic += QStringLiteral("كلمة ");
    const QString text = QStringLiteral("Hello\n") + long_arabic;
    WrappedTextLayout layout;
    layout.reset(&text, dejavu_font(9), 200);
    while (!layout.advance(1000)) {
    }
    // Makes sure the loop has lines to look at; a layout with a single line would pass it without
    // a check.
    ASSERT_GT(layout.lines().size(), 20u);
    for (std::size_t i = 1; i < layout.lines().size(); ++i)
        ASSERT_TRUE(layout.lines()[i].right_to_left) << "line " << i;
}

// Ink of a widget's picture, as one grey level per pixel.
QImage ink_of(QWidget& widget) {
    // grab() draws the widget without it being shown. With white text on black, a pixel's grey
    // level tells how much ink it holds.
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
    return image;
}

// Columns of `a` and `b` whose ink differs, at the best shift of up to one pixel either way.
int differing_columns(const QImage& a, const QImage& b) {
    // Starts from the worst result, every column differing, and keeps the lowest count of the
    // three shifts. Both images must have the same size, which the caller asserts first.
    int best = a.width();
    for (int shift = -1; shift <= 1; ++shift) {
        int differing = 0;
        // Leaving out the first and last column keeps x + shift inside the image for shifts of -1
        // and 1.
        for (int x = 1; x < a.width() - 1; ++x) {
            int sum_a = 0, sum_b = 0;
            for (int y = 0; y < a.height(); ++y) {
                sum_a += qGray(a.pixel(x, y));
                sum_b += qGray(b.pixel(x + shift, y));
            }
            // 255 is one fully white pixel. Columns with 3 and 2 white pixels differ by exactly
            // 255 and pass; 4 against 2 differ by 510 and are counted.
            if (std::abs(sum_a - sum_b) > 255) ++differing;
        }
        best = std::min(best, differing);
    }
    return best;
}

// A wrapped label shows a one-line text as the toolkit's plain label does: Arabic with its full
// stop at the left end, Hebrew with digits and English in the order a Hebrew reader expects,
// each against the right edge, also when its lines are capped narrower; Latin from the left.
TEST(WrappedLabelDirection, OneLineReadsAsThePlainLabelShowsIt) {
    const std::vector<QString> texts = {
        QStringLiteral("مرحبا بالعالم."),
        QStringLiteral("שלום 123 world, ב-15:30 עם Dana."),
        QStringLiteral("Call the bank about the transfer."),
    };
    for (const QString& text : texts) {
        const QFont font = dejavu_font(13, true);
        WrappedLabel wrapped(nullptr, text, font, QStringLiteral("#ffffff"),
                             QStringLiteral("#000000"));
        QLabel plain;
        plain.setTextFormat(Qt::PlainText);
        plain.setText(text);
        plain.setFont(font);
        // Without Qt::AlignAbsolute, AlignLeft means the leading side, so the plain label puts
        // right-to-left text at its right edge. That is the position the wrapped label is compared
        // with.
        plain.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QPalette pal = plain.palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        pal.setColor(QPalette::Window, Qt::black);
        plain.setPalette(pal);
        // Paints the black background of the palette, so that both pictures are white ink on
        // black.
        plain.setAutoFillBackground(true);
        const QSize size(420, QFontMetrics(font).height() + 4);
        // Lines no wider than the text: a right-to-left one still ends at the label's edge.
        wrapped.set_wrap_width(QFontMetrics(font).horizontalAdvance(text) + 10);
        // Keeps more than 50 pixels between the wrap width and the label's edge. With less, a text
        // aligned to the wrap width could pass for one aligned to the label.
        ASSERT_LT(QFontMetrics(font).horizontalAdvance(text) + 10, size.width() - 50);
        wrapped.resize(size);
        plain.resize(size);
        const QImage a = ink_of(wrapped);
        const QImage b = ink_of(plain);
        ASSERT_EQ(a.size(), b.size());
        // Four columns of leeway for glyphs that the two widgets place at slightly different
        // fractions of a pixel.
        EXPECT_LE(differing_columns(a, b), 4) << text.toStdString();
    }
}

// Limits on words alone would let a single endless word through, so the shortening has to count
// characters too.
TEST(DetailsTextShapes, CardTextsAreShortenedByCharactersToo) {
    const QString word = QString::fromStdString(URL);
    // The URL is one word, so the word limit has nothing to cut and only the character limit
    // applies. The dots come on top of that limit.
    EXPECT_EQ(task_card_title(word), word.left(CARD_TITLE_MAX_CHARS) + QStringLiteral("..."));
    EXPECT_EQ(task_card_description(QStringLiteral("T"), URL),
              word.left(CARD_DESCRIPTION_MAX_CHARS) + QStringLiteral("..."));
    // The generated description of a huge title stays short as well.
    const QString huge_title = QString(1 << 20, QLatin1Char('T'));
    // Without a description the card makes one from the title, here about a million characters
    // long. The 3 is for the dots.
    EXPECT_EQ(task_card_description(huge_title, std::nullopt).size(),
              CARD_DESCRIPTION_MAX_CHARS + 3);
    // Words first, then characters; blanks at a character cut are dropped.
    EXPECT_EQ(shorten_text(QStringLiteral("aaaa bbbb cccc"), 2, 5), QStringLiteral("aaaa..."));
    // Two words leave "aaaa bbbb", nine characters, which fit into 20, so only the word limit
    // cuts. With the limit of 5 above, the cut gives "aaaa " and the blank goes before the dots
    // are added.
    EXPECT_EQ(shorten_text(QStringLiteral("aaaa bbbb cccc"), 2, 20),
              QStringLiteral("aaaa bbbb..."));
    // Within both limits the text comes back unchanged, without dots.
    EXPECT_EQ(shorten_text(QStringLiteral("short"), 15, 120), QStringLiteral("short"));
    // Whole characters: an emoji or a letter with its accent is never split.
    EXPECT_EQ(first_characters(QStringLiteral("😀😀😀"), 2), QStringLiteral("😀😀"));
    // Each accented letter here is two units, an e and a combining accent, so two characters are
    // four units of the string.
    EXPECT_EQ(first_characters(QStringLiteral("e\u0301e\u0301e\u0301"), 2),
              QStringLiteral("e\u0301e\u0301"));
    // Asking for more characters than there are gives the whole text.
    EXPECT_EQ(first_characters(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    // Badge texts and keys of a huge value.
    EXPECT_EQ(priority_badge_look(huge_title).text.size(), BADGE_MAX_CHARS);
    EXPECT_EQ(priority_badge_look(huge_title).fill, QStringLiteral("#d29922"));
    // The pill keeps 12 characters and adds two dots, not three as the card texts do.
    EXPECT_EQ(application_pill_text(huge_title), huge_title.left(12) + QStringLiteral(".."));
}

// Checks how the row's width is shared between title, status and priority. The title gives way
// first, down to a minimum, then the priority narrows and goes, then the status goes.
TEST(DetailsTextShapes, ActionRowElidesTheTitleBeforeTheBadgesGo) {
    struct Case {
        const char* name;
        int room, title, status, priority;
        ActionRowWidths expected;
    };
    // The gaps are 12 before the status and 6 before the priority, so whole badges take 50 + 6 +
    // 60 = 116. At 210 the title gets 210 - 12 - 116 = 82. At 200 it stops at 80 and the priority
    // shrinks to 200 - 80 - 12 - 50 - 6 = 52. At 170 only 22 would be left for the priority, so it
    // goes and the title takes 108. At 141 the status is one pixel short of 80 + 12 + 50 and goes
    // too.
    const std::vector<Case> cases = {
        {"room for all: the title fills the rest", 400, 100, 50, 60, {400 - 12 - 116, 50, 60}},
        {"exactly enough", 100 + 12 + 116, 100, 50, 60, {100, 50, 60}},
        {"the title gives way first", 210, 100, 50, 60, {82, 50, 60}},
        {"a long title keeps both badges", 300, 400, 50, 60, {300 - 12 - 116, 50, 60}},
        {"then the priority narrows", 200, 100, 50, 60, {80, 50, 52}},
        {"and goes before the status", 170, 100, 50, 60, {170 - 12 - 50, 50, 0}},
        {"the status goes last", 80 + 12 + 49, 100, 50, 60, {141, 0, 0}},
        {"a short title gives way as far as it is long", 150, 40, 50, 60, {88, 50, 0}},
        {"a wide priority narrows before the title", 418, 100, 50, 300, {100, 50, 250}},
        {"... to a usual width before the title goes", 300, 400, 50, 300, {112, 50, 120}},
        {"the title alone, cut at the edge", 60, 100, 50, 60, {60, 0, 0}},
        {"no room at all", -5, 100, 50, 60, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const ActionRowWidths got = action_row_widths(c.room, c.title, c.status, c.priority);
        EXPECT_EQ(got.title, c.expected.title) << c.name;
        EXPECT_EQ(got.status, c.expected.status) << c.name;
        EXPECT_EQ(got.priority, c.expected.priority) << c.name;
        // The badges and gaps never take more than the room.
        const int used =
            got.title + (got.status ? 12 + got.status : 0) + (got.priority ? 6 + got.priority : 0);
        // The room may be negative, as in the last case, and then nothing at all may be used.
        EXPECT_LE(used, std::max(0, c.room)) << c.name;
    }
}

// Gives each test a fresh store file, a seeder and a Database on it, and windows that read from
// that Database.
class TextShapesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("zuxa.db")).toStdString();
        // The seeder comes first and creates the tables. It stays open next to the store, so tests
        // can add rows at any time before they open a window.
        seed_ = std::make_unique<DetailsSeed>(path_);
        store_ = std::make_unique<Database>(path_);
    }
    void TearDown() override {
        // A test may have deleted its window already; the QPointer is null then, which prevents a
        // second deletion. The windows have to go here, before store_ is destroyed, because they
        // hold a plain pointer to it.
        for (auto& window : windows_)
            if (window) delete window.data();
    }

    DetailsWindow* open() {
        DetailsContext ctx;
        ctx.store = store_.get();
        ctx.now = [] { return NOW; };
        // A fixed zone two hours ahead of UTC, so that shown times do not depend on the machine's
        // own zone.
        ctx.time_zone = QTimeZone(2 * 3600);
        auto* window = open_details_screen(ctx, QRect(0, 0, 400, 650), QSize(1920, 1080));
        windows_.push_back(window);
        settle();
        return window;
    }

    // Declared first and so destroyed last, after the connections to the file inside it are
    // closed.
    QTemporaryDir dir_;
    std::string path_;
    std::unique_ptr<DetailsSeed> seed_;
    std::unique_ptr<Database> store_;
    std::vector<QPointer<DetailsWindow>> windows_;
};

// Every wrapped label of `names` lies inside its card and is taller than one line.
void expect_wrapped_inside(QWidget* card, const QStringList& names) {
    for (const QString& name : names) {
        auto* label = card->findChild<WrappedLabel*>(name);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test goes
        // on with its next check.
        ASSERT_NE(label, nullptr) << name.toStdString();
        // The label may sit several layouts deep, so its position is mapped to the card before the
        // edges are compared.
        const QRect in_card(label->mapTo(card, QPoint(0, 0)), label->size());
        EXPECT_LE(in_card.right(), card->width()) << name.toStdString();
        EXPECT_GE(label->height(), 2 * QFontMetrics(label->font()).height()) << name.toStdString();
        // An unfinished layout holds only part of the lines, and the width check below would miss
        // the rest.
        ASSERT_TRUE(label->layout_done());
        for (const auto& line : label->text_layout().lines())
            EXPECT_LE(line.width, label->contentsRect().width() + 0.5) << name.toStdString();
    }
}

TEST_F(TextShapesTest, UnbrokenWordsWrapInsideTheCards) {
    // Title and description are both the unbroken URL, which cannot fit the 400 pixel window on
    // one line.
    seed_->add_task(URL, URL, CREATED);
    seed_->add_speech("open " + URL, std::string("Code"), "2025-03-14 09:12:30");
    DetailsWindow* window = open();

    ScrollArea* tasks = window->summary()->list_area();
    QWidget* card = tasks->inner()->findChild<QWidget*>(QStringLiteral("task_card"));
    ASSERT_NE(card, nullptr);
    // A card that took its width from the unbroken word would be wider than the viewport and end
    // out of view.
    EXPECT_LE(card->width(), tasks->viewport()->width());
    expect_wrapped_inside(card, {QStringLiteral("task_title"), QStringLiteral("task_description")});

    window->summary()->show_task_detail(window->summary()->task_rows().at(0));
    settle();
    TaskDetailView* detail = window->summary()->detail_view();
    auto* title = detail->findChild<WrappedLabel*>(QStringLiteral("detail_title"));
    ASSERT_NE(title, nullptr);
    // Cards cut their texts, but the detail view has to wrap the full title instead.
    EXPECT_EQ(title->text(), QString::fromStdString(URL));  // complete, never shortened
    expect_wrapped_inside(detail->area()->inner(),
                          {QStringLiteral("detail_title"), QStringLiteral("detail_description")});

    window->switch_tab(QStringLiteral("logs"));
    settle();
    ScrollArea* records = window->records()->list_area();
    QWidget* record = records->inner()->findChild<QWidget*>(QStringLiteral("record_card"));
    ASSERT_NE(record, nullptr);
    EXPECT_LE(record->width(), records->viewport()->width());
    expect_wrapped_inside(record, {QStringLiteral("record_text")});
}

TEST_F(TextShapesTest, OneWideBadgeNeverPushesTheOthersOutOfView) {
    seed_->begin();
    seed_->add_task("Plain task", std::nullopt, CREATED);
    // All three tasks share one creation time. The wide one is added second, so it is the middle
    // card whether ties are listed by rising or by falling id.
    seed_->add_task("Wide category", std::nullopt, CREATED, std::string(400, 'C'), "high");
    seed_->add_task("Plain task 2", std::nullopt, CREATED);
    seed_->commit();
    DetailsWindow* window = open();
    ScrollArea* list = window->summary()->list_area();
    // The column must not grow with its widest row, or the badges at the right of every card would
    // move out of view.
    EXPECT_EQ(list->inner()->width(), list->viewport()->width());
    const auto cards = list->inner()->findChildren<QWidget*>(QStringLiteral("task_card"));
    ASSERT_EQ(cards.size(), 3);
    const QRect view = list->viewport()->rect();
    for (QWidget* card : cards) {
        for (const char* name : {"time_badge", "age_badge"}) {
            auto* badge = card->findChild<BadgeLabel*>(QString::fromLatin1(name));
            ASSERT_NE(badge, nullptr);
            EXPECT_TRUE(view.contains(in_viewport(badge, list))) << name;
            // A width equal to the hint means that the badge was not squeezed to make room for the
            // wide one.
            EXPECT_EQ(badge->width(), badge->sizeHint().width()) << name;
        }
    }
    // The wide one gave way and ends before the time badge.
    auto* wide = cards.at(1)->findChild<BadgeLabel*>(QStringLiteral("category_badge"));
    auto* time = cards.at(1)->findChild<BadgeLabel*>(QStringLiteral("time_badge"));
    // Narrower than its hint, so this badge did the shrinking.
    EXPECT_LT(wide->width(), wide->sizeHint().width());
    EXPECT_LT(wide->geometry().right(), time->geometry().left());

    // A row that cannot shrink is cut at the edge; the column keeps the viewport's width.
    auto* stubborn = new QWidget;
    stubborn->setMinimumWidth(5000);
    list->add_row(stubborn);
    // The row was added from outside the pane, so the scroll area is told to measure its content
    // again before the width is checked.
    list->update_scroll_region();
    settle();
    EXPECT_EQ(list->inner()->width(), list->viewport()->width());
}

TEST_F(TextShapesTest, ActionTitleIsElidedAndBothBadgesStay) {
    const std::string title =
        "Prepare the quarterly budget review with finance and collect the numbers from every "
        "team before the meeting on Friday";
    seed_->add_action(title, "todo", false, CREATED);
    DetailsWindow* window = open();
    window->switch_tab(QStringLiteral("action"));
    settle();
    ScrollArea* list = window->actions()->list_area();
    auto* card = list->inner()->findChild<ActionCard*>(QStringLiteral("action_card"));
    ASSERT_NE(card, nullptr);
    EXPECT_LE(card->width(), list->viewport()->width());
    auto* label = card->findChild<QLabel*>(QStringLiteral("action_title"));
    auto* priority = card->findChild<BadgeLabel*>(QStringLiteral("priority_badge"));
    auto* status = card->findChild<BadgeLabel*>(QStringLiteral("status_badge"));
    // Cut at a whole character with "…", within its room, before the badges.
    const QString shown = label->text();
    // The ellipsis is the single character U+2026, not three dots as in the card texts of the
    // summary.
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Without the ellipsis, the rest must be an exact beginning of the title.
    EXPECT_TRUE(QString::fromStdString(title).startsWith(shown.chopped(1)));
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->width());
    EXPECT_LT(label->geometry().right(), status->geometry().left());
    // Both badges whole and in view.
    for (BadgeLabel* badge : {status, priority}) {
        EXPECT_FALSE(badge->isHidden());
        // Full width for both badges, so the title alone paid for the missing room.
        EXPECT_EQ(badge->width(), badge->sizeHint().width());
    }
    EXPECT_LT(status->geometry().right(), priority->geometry().left());
    // The card keeps a margin of 16 pixels at its right side.
    EXPECT_LE(priority->geometry().right(), card->width() - 16);
    // The whole title is a hover away.
    QEvent enter(QEvent::Enter);
    // sendEvent() delivers at once, so the tooltip can be read on the next line without waiting
    // and without a real pointer.
    QApplication::sendEvent(label, &enter);
    auto* tip = qobject_cast<QLabel*>(current_tooltip(label));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text(), QString::fromStdString(title));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(label, &leave);

    // Wide enough again: the whole title, no "…".
    window->resize(1400, 450);
    // The new width reaches the title through layout events, so the test polls for up to three
    // seconds instead of checking right after the resize.
    ASSERT_TRUE(
        test::wait_until_events([&] { return label->text() == QString::fromStdString(title); },
                                std::chrono::milliseconds(3000)));
}

// Uses a card by itself, without store or window, so that its width can be set to the pixel.
TEST(ActionCardRow, NarrowCardDropsThePriorityBeforeTheStatus) {
    ActionItem item;
    item.title = "Call the bank about the transfer";
    item.priority = "high";
    ActionCard card(nullptr, item);
    auto* title = card.findChild<QLabel*>(QStringLiteral("action_title"));
    auto* priority = card.findChild<BadgeLabel*>(QStringLiteral("priority_badge"));
    auto* status = card.findChild<BadgeLabel*>(QStringLiteral("status_badge"));
    // The width the title needs to be shown whole, measured before any resize can shorten its
    // text.
    const int natural = QFontMetrics(title->font()).horizontalAdvance(title->text());
    const int checkbox = card.checkbox()->sizeHint().width();
    // What the row leaves the title and badges: the margins, the checkbox and its gap.
    const auto card_width = [&](int room) { return 16 + checkbox + 12 + room + 16; };
    // A hidden widget gets its resize events only once it is shown, so the row would not be
    // arranged by the calls below.
    card.show();

    card.resize(natural + 300, 70);
    settle();
    EXPECT_FALSE(priority->isHidden());
    EXPECT_EQ(priority->width(), priority->sizeHint().width());
    EXPECT_EQ(status->width(), status->sizeHint().width());
    // QRect::right() is the last column inside the badge, hence the extra 1: with a card of 500
    // the badge ends at 483 and 16 columns of margin follow.
    EXPECT_EQ(priority->geometry().right(), card.width() - 16 - 1);
    EXPECT_EQ(title->text(), QString::fromStdString(item.title));

    // Room for a few letters and the status only.
    card.resize(card_width(TITLE_MIN_WIDTH + 12 + status->sizeHint().width() + 10), 70);
    settle();
    // Of the 10 spare pixels 6 would go to the gap, and the 4 left are too few for a badge. The
    // priority is hidden and the title takes the spare room.
    EXPECT_TRUE(priority->isHidden());
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->geometry().right(), card.width() - 16 - 1);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    EXPECT_LT(title->geometry().right(), status->geometry().left());

    // Not even that: the title alone.
    card.resize(card_width(TITLE_MIN_WIDTH), 70);
    settle();
    EXPECT_TRUE(priority->isHidden());
    // With only the title's minimum width as room, the gap and the status no longer fit either.
    EXPECT_TRUE(status->isHidden());
    EXPECT_GT(title->width(), 0);
    EXPECT_LE(title->geometry().right(), card.width() - 16);
}

// Stored texts of 20 MB must not block the window. Cards cut them to a fixed size, and the detail
// view lays them out in slices between other events.
TEST_F(TextShapesTest, HugeTextsKeepTheWindowAnswering) {
    const std::string huge(20 << 20, 'w');  // 20 MB without a single break
    std::string words;
    while (words.size() < (20u << 20)) words += "lorem ipsum dolor ";
    const std::int64_t log = seed_->add_speech(words, huge, "2025-03-14 09:12:30");
    // The unbroken text serves as title, category and priority, the one with blanks as
    // description, so that wrapped labels and badges all meet a huge value.
    seed_->add_task(huge, words, CREATED, huge, huge, false, log);
    seed_->add_action(huge, huge, false, CREATED, log);
    DetailsWindow* window = open();

    // Cards show a few lines, whatever the stored size.
    ScrollArea* tasks = window->summary()->list_area();
    auto* card_title = tasks->inner()->findChild<WrappedLabel*>(QStringLiteral("task_title"));
    auto* card_description =
        tasks->inner()->findChild<WrappedLabel*>(QStringLiteral("task_description"));
    ASSERT_NE(card_title, nullptr);
    EXPECT_EQ(card_title->text().size(), CARD_TITLE_MAX_CHARS + 3);
    // At most, not exactly: the description has blanks, so the word limit or a dropped blank can
    // leave it shorter.
    EXPECT_LE(card_description->text().size(), CARD_DESCRIPTION_MAX_CHARS + 3);

    // The detail view shows the whole text, laid out in slices: before the layout is done the
    // window thread already runs other events.
    window->summary()->show_task_detail(window->summary()->task_rows().at(0));
    auto* description = window->summary()->detail_view()->findChild<WrappedLabel*>(
        QStringLiteral("detail_description"));
    ASSERT_NE(description, nullptr);
    // The text is plain ASCII, so its bytes and its UTF-16 units are equal in number.
    EXPECT_EQ(description->text().size(), qsizetype(words.size()));
    bool answered = false;
    // A timer of 0 fires as soon as the event loop gets its turn. If the layout ran in one go, it
    // would be finished by then and the check below would fail.
    QTimer::singleShot(0, window, [&] { answered = true; });
    ASSERT_TRUE(test::wait_until_events([&] { return answered; }, 60s));
    EXPECT_FALSE(description->layout_done());
    const qreal partial = description->text_layout().height();
    // The height grows past the value just read and the layout is still not done, which shows that
    // it goes on slice by slice.
    ASSERT_TRUE(test::wait_until_events(
        [&] { return description->text_layout().height() > partial; }, 60s));
    EXPECT_FALSE(description->layout_done());

    // The other tabs open while the layout goes on, and stay within the window.
    window->switch_tab(QStringLiteral("action"));
    settle();
    ScrollArea* actions = window->actions()->list_area();
    auto* card = actions->inner()->findChild<ActionCard*>(QStringLiteral("action_card"));
    ASSERT_NE(card, nullptr);
    // The card keeps only ONE_LINE_MAX_CHARS of the title, so eliding does not have to measure 20
    // MB of text.
    EXPECT_EQ(card->title_text().size(), ONE_LINE_MAX_CHARS);
    auto* title = card->findChild<QLabel*>(QStringLiteral("action_title"));
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026)));
    window->switch_tab(QStringLiteral("logs"));
    settle();
    ScrollArea* records = window->records()->list_area();
    auto* record = records->inner()->findChild<QWidget*>(QStringLiteral("record_card"));
    ASSERT_NE(record, nullptr);
    EXPECT_LE(record->width(), records->viewport()->width());

    // Closing while a layout is under way ends it with the window.
    QPointer<WrappedLabel> watched(description);
    window->close();
    // Deletes the label while its layout is unfinished. Running events afterwards would bring out
    // a leftover slice that still used it. The fixture's QPointer turns null, so TearDown does not
    // delete the window again.
    delete window;
    settle();
    EXPECT_TRUE(watched.isNull());
}

TEST_F(TextShapesTest, LongDetailTextIsLaidOutWholeInTheEnd) {
    std::string text;
    // Adds words until the text has at least 1 MiB. The first \n comes at i = 0, so the text opens
    // with an empty paragraph, and each later paragraph holds 50 words.
    for (int i = 0; text.size() < (1u << 20); ++i) {
        if (i % 50 == 0) text += '\n';
        text += "word";
        text += std::to_string(i);
        text += ' ';
    }
    seed_->add_task("T", text, CREATED);
    DetailsWindow* window = open();
    window->summary()->show_task_detail(window->summary()->task_rows().at(0));
    auto* description = window->summary()->detail_view()->findChild<WrappedLabel*>(
        QStringLiteral("detail_description"));
    ASSERT_NE(description, nullptr);
    // The limit is generous because the layout runs in slices between events; the wait ends as
    // soon as it is done.
    ASSERT_TRUE(test::wait_until_events([&] { return description->layout_done(); }, 120s));
    const auto& lines = description->text_layout().lines();
    // The last line ends exactly where the text does, so no slice at the end was left out.
    EXPECT_EQ(lines.back().start + lines.back().length, description->text().size());
    // n breaks make n + 1 paragraphs, and each must own exactly one line that starts it. A piece
    // border taken for a paragraph, or a lost empty paragraph, would upset the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1,
              std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
                  return line.start == 0 || description->text().at(line.start - 1) == u'\n';
              }));
    // The scrolling area reaches the end of the text.
    settle();
    ScrollArea* area = window->summary()->detail_view()->area();
    // The scrolled content must be at least as tall as the finished text, or its end could not be
    // reached.
    EXPECT_GE(area->inner()->height(), int(description->text_layout().height()));
}

TEST_F(TextShapesTest, CalendarHeaderHasOneLookForEveryDay) {
    DetailsWindow* window = open();
    DatePicker* picker = window->open_calendar();
    settle();
    // The calendar draws its days through an inner table view. Row 0 of its model holds the day
    // names and the weeks start at row 1.
    auto* view = picker->calendar()->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    const auto colour = [&](int row, int column, int role) {
        return model->data(model->index(row, column), role).value<QColor>().name();
    };
    // QCalendarWidget gives Saturday and Sunday a text colour of their own by default, so all
    // seven columns are checked.
    for (int column = 0; column < 7; ++column) {
        EXPECT_EQ(colour(0, column, Qt::BackgroundRole), QStringLiteral("#21262d")) << column;
        EXPECT_EQ(colour(0, column, Qt::ForegroundRole), QStringLiteral("#ffffff")) << column;
    }
    // March 2025 as shown on 2025-03-14: weekend days of the month, of the neighbouring months,
    // and after today.
    const int sat = 5, sun = 6;  // Monday first
    // The column numbers of sat and sun hold only while the week starts on Monday.
    EXPECT_EQ(picker->calendar()->firstDayOfWeek(), Qt::Monday);
    const auto day_at = [&](int row, int column) {
        return model->data(model->index(row, column), Qt::DisplayRole).toInt();
    };
    bool saw_neighbour = false;
    for (int row = 1; row < model->rowCount(); ++row) {
        for (int column : {sat, sun}) {
            const int day = day_at(row, column);
            // The grid gives bare day numbers, so the row tells the month: above 20 in the first
            // week is February, below 15 from row 5 on is April. Here row 1 ends with 1 and 2
            // March, and the last row with 5 and 6 April.
            const bool neighbour = (row == 1 && day > 20) || (row >= 5 && day < 15);
            // NOW is the 14th, so 15 and 16 March are the first weekend days after today.
            const bool later = !neighbour && day > 14;
            if (neighbour || later) {
                saw_neighbour |= neighbour;
                EXPECT_EQ(colour(row, column, Qt::BackgroundRole), QStringLiteral("#0d1117"))
                    << row << "," << column;
                EXPECT_EQ(colour(row, column, Qt::ForegroundRole), QStringLiteral("#484f58"))
                    << row << "," << column;
            } else {
                // Weekend days up to today, here 1, 2, 8 and 9 March, have a fill and a text
                // colour of their own.
                EXPECT_EQ(colour(row, column, Qt::BackgroundRole), QStringLiteral("#161b22"))
                    << row << "," << column;
                EXPECT_EQ(colour(row, column, Qt::ForegroundRole), QStringLiteral("#58a6ff"))
                    << row << "," << column;
            }
        }
    }
    // Without a day from another month on the grid, that part of the rule would have gone
    // unchecked.
    EXPECT_TRUE(saw_neighbour);
    picker->close();
}

// The days that can be picked read as enabled; the others keep the disabled look.
TEST_F(TextShapesTest, CalendarWeekdaysUpToTodayReadAsEnabled) {
    DetailsWindow* window = open();
    DatePicker* picker = window->open_calendar();
    settle();
    auto* view = picker->calendar()->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    QAbstractItemModel* model = view->model();
    const auto colour = [&](int row, int column, int role) {
        return model->data(model->index(row, column), role).value<QColor>().name();
    };
    int enabled = 0, later = 0;
    for (int row = 1; row < model->rowCount(); ++row) {
        for (int column = 0; column < 5; ++column) {  // Monday to Friday
            const int day = model->data(model->index(row, column), Qt::DisplayRole).toInt();
            const bool neighbour = (row == 1 && day > 20) || (row >= 5 && day < 15);
            // Today itself can still be picked.
            const bool pickable = !neighbour && day <= 14;  // today is 2025-03-14
            EXPECT_EQ(colour(row, column, Qt::ForegroundRole),
                      pickable ? QStringLiteral("#c9d1d9") : QStringLiteral("#484f58"))
                << row << "," << column;
            // Weekdays share one background, so only the text colour tells the days that can be
            // picked from the others.
            EXPECT_EQ(colour(row, column, Qt::BackgroundRole), QStringLiteral("#0d1117"));
            (pickable ? enabled : later) += 1;
        }
    }
    EXPECT_EQ(enabled, 10);  // 3 to 7 and 10 to 14 March
    // This count also holds the days of the neighbouring months, not only those after the 14th.
    EXPECT_GT(later, 0);

    // The month arrows are drawn in the picker's own text colour, nothing brighter.
    for (const char* name : {"qt_calendar_prevmonth", "qt_calendar_nextmonth"}) {
        // These are the object names QCalendarWidget itself gives its two arrow buttons.
        auto* arrow = picker->calendar()->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(arrow, nullptr) << name;
        const QImage icon = arrow->icon().pixmap(12, 12).toImage();
        int ink = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = icon.pixelColor(x, y);
                if (c.alpha() < 128) continue;  // the soft edge of a stroke
                ++ink;
                // #c9d1d9, give or take the rounding of a half-covered pixel.
                const QColor soft(0xc9, 0xd1, 0xd9);
                // The differences of red, green and blue are added up, so at most 6 may be spread
                // over the three.
                EXPECT_LE(std::abs(c.red() - soft.red()) + std::abs(c.green() - soft.green()) +
                              std::abs(c.blue() - soft.blue()),
                          6)
                    << name << " " << c.name().toStdString();
            }
        }
        // An empty icon would pass the colour check without a single comparison, so a few solid
        // pixels are required.
        EXPECT_GT(ink, 6) << name;
    }
    picker->close();
}

}  // namespace
}  // namespace zuxa
