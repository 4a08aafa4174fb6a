/*
 * Checks the drawing kit by its results: pixels of rounded shapes and shrunk pictures, the
 * identity of cached pictures, and how buttons and tooltips answer events sent to them by hand.
 * The cache and the render count of GraphicsHelper live on from one test to the next, so counts
 * are compared with one taken just before, never with a fixed number. Tests of the cache use sizes
 * of their own, so that an earlier test has not already drawn them. The button and tooltip tests
 * share a fixture with a dark parent widget, which must have its colours before a button is made
 * on it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "ui/kit/graphics_helper.h"
#include "ui/kit/lanczos.h"
#include "ui/kit/palette.h"
#include "ui/kit/rounded_button.h"
#include "ui/kit/tooltip.h"

namespace zuxa {
namespace {

QString q(const char* s) {
    return QString::fromLatin1(s);
}

TEST(GraphicsHelper, CardHasTransparentCornersOpaqueCentreAndFillColouredEdge) {
    const QImage img = GraphicsHelper::create_rounded_rect_image(116, 70, 14, q("#00ff9d"))
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(img.width(), 116);
    ASSERT_EQ(img.height(), 70);
    // The last column and row are 115 and 69, one less than the size.
    for (QPoint corner : {QPoint(0, 0), QPoint(115, 0), QPoint(0, 69), QPoint(115, 69)})
        EXPECT_EQ(qAlpha(img.pixel(corner)), 0) << corner.x() << "," << corner.y();
    EXPECT_EQ(img.pixel(58, 35), qRgba(0x00, 0xff, 0x9d, 255));

    int partial = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            const int a = qAlpha(p);
            // Skips the outside, which has no colour to compare, and the solid inside; what is
            // left is the smoothed edge.
            if (a == 0 || a == 255) continue;
            ++partial;
            // Unpremultiplying a low alpha loses precision: allow what rounding allows.
            const int tolerance = 1 + 255 / a;
            // An edge pixel must have the fill colour and differ only in alpha; one blended with a
            // background would show as a dark rim. The tolerance is 2 at alpha 200, but 52 at
            // alpha 5.
            EXPECT_NEAR(qRed(p), 0x00, tolerance) << x << "," << y << " a=" << a;
            EXPECT_NEAR(qGreen(p), 0xff, tolerance) << x << "," << y << " a=" << a;
            EXPECT_NEAR(qBlue(p), 0x9d, tolerance) << x << "," << y << " a=" << a;
        }
    }
    EXPECT_GT(partial, 20) << "the edge should be anti-aliased";
}

TEST(GraphicsHelper, EqualArgumentsReturnTheSameObjectAndRenderOnce) {
    // The result is kept as a reference, not a copy, because the test compares addresses: the
    // second call must hand out the very same object.
    const QPixmap& first = GraphicsHelper::create_rounded_rect_image(31, 17, 5, q("#123456"));
    const int renders = GraphicsHelper::render_count();
    const QPixmap& second = GraphicsHelper::create_rounded_rect_image(31, 17, 5, q("#123456"));
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.cacheKey(), second.cacheKey());
    EXPECT_EQ(GraphicsHelper::render_count(), renders);
}

// The background is part of the cache key but is not painted, so the two entries differ in address
// and match in every pixel.
TEST(GraphicsHelper, BackgroundArgumentMakesOwnEntryWithIdenticalPixels) {
    const QPixmap& plain = GraphicsHelper::create_rounded_rect_image(40, 20, 6, q("#ff4444"));
    const QPixmap& on_black =
        GraphicsHelper::create_rounded_rect_image(40, 20, 6, q("#ff4444"), q("#000000"));
    EXPECT_NE(&plain, &on_black);
    EXPECT_EQ(plain.toImage(), on_black.toImage());
}

// The first picture is drawn without a background and so has its own entry. The key with #0a0a0a
// is still new, which leaves the prefetch something to draw.
TEST(GraphicsHelper, PrefetchedImageEqualsAnInlineRenderAndRendersOnce) {
    const QImage inline_render =
        GraphicsHelper::create_rounded_rect_image(183, 47, 11, q("#00ff9d")).toImage();
    const int renders = GraphicsHelper::render_count();
    GraphicsHelper::prefetch(183, 47, 11, q("#00ff9d"), q("#0a0a0a"));
    GraphicsHelper::prefetch(183, 47, 11, q("#00ff9d"), q("#0a0a0a"));  // already pending
    GraphicsHelper::prefetch(183, 47, 11, q("#00ff9d"));                // already cached
    // Takes over the prefetched picture. The count is read only after this, and may have grown by
    // one: the repeated prefetch and the one for a cached picture must not draw.
    const QPixmap& taken =
        GraphicsHelper::create_rounded_rect_image(183, 47, 11, q("#00ff9d"), q("#0a0a0a"));
    EXPECT_EQ(taken.toImage(), inline_render);
    EXPECT_EQ(GraphicsHelper::render_count(), renders + 1);
    // Once taken, the picture is an ordinary cache entry, and asking again gives the same object.
    EXPECT_EQ(&taken,
              &GraphicsHelper::create_rounded_rect_image(183, 47, 11, q("#00ff9d"), q("#0a0a0a")));

    // A prefetch nobody takes over is waited for and dropped.
    GraphicsHelper::prefetch(77, 33, 7, q("#ff4444"));
    GraphicsHelper::finish_prefetches();
    // Asking for a dropped picture must still work, so the call has to draw it anew rather than
    // wait for a prefetch that is gone.
    const QImage later =
        GraphicsHelper::create_rounded_rect_image(77, 33, 7, q("#ff4444")).toImage();
    EXPECT_EQ(later.size(), QSize(77, 33));
}

TEST(GraphicsHelper, PillHasSemicircularEnds) {
    struct Case {
        int w, h, r;
    };
    // In both cases the radius is half the height, 16 of 32 and 11 of 22, so each end is a full
    // half circle.
    for (Case c : {Case{80, 32, 16}, Case{120, 22, 11}}) {
        const QImage img = GraphicsHelper::create_rounded_rect_image(c.w, c.h, c.r, q("white"))
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
        // Middle of the left and right ends is covered, the end's top and bottom corners are not.
        EXPECT_GT(qAlpha(img.pixel(0, c.h / 2)), 100) << c.w;
        EXPECT_GT(qAlpha(img.pixel(c.w - 1, c.h / 2)), 100) << c.w;
        // For radius 16 the middle of this pixel is about 20.5 from the centre of the arc, for
        // radius 11 about 13.4, so it lies clearly outside both.
        EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0) << c.w;
        EXPECT_EQ(qAlpha(img.pixel(c.w - 2, c.h - 2)), 0) << c.w;
        EXPECT_EQ(qAlpha(img.pixel(c.w / 2, 0)), 255) << c.w;  // flat top between the ends
    }
}

// The error has to come from the call itself; a misspelt colour must not end as an empty picture
// in the cache.
TEST(GraphicsHelper, UnknownColourFails) {
    EXPECT_THROW(GraphicsHelper::create_rounded_rect_image(10, 10, 2, q("not-a-colour")),
                 std::invalid_argument);
}

TEST(Lanczos, KeepsFlatImageFlatAndShrinksToSize) {
    QImage flat(64, 48, QImage::Format_ARGB32);
    // In a picture of one colour each result is that colour times the sum of the filter's weights.
    // Any sum other than one, at the borders too, would change the colour.
    flat.fill(qRgba(10, 200, 30, 255));
    const QImage out = lanczos_resize(flat, 16, 12).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), QSize(16, 12));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(out.pixel(x, y), qRgba(10, 200, 30, 255));
}

TEST(Lanczos, SharpEdgeRingsUnlikeABoxFilter) {
    // A black/white step: Lanczos overshoots next to the edge (its negative lobes), which a
    // box or bilinear filter never does; it proves the kernel really is Lanczos.
    QImage step(96, 4, QImage::Format_ARGB32);
    // Greys 60 and 200 leave room on both sides. With 0 and 255 the overshoot would be cut off at
    // the ends of the range and could not be seen.
    for (int x = 0; x < 96; ++x)
        for (int y = 0; y < 4; ++y)
            step.setPixel(x, y, x < 48 ? qRgba(60, 60, 60, 255) : qRgba(200, 200, 200, 255));
    // A shrink by four in width puts the step, at column 48, exactly between the result's columns
    // 11 and 12.
    const QImage out = lanczos_resize(step, 24, 1).convertToFormat(QImage::Format_ARGB32);
    int darkest = 255, brightest = 0;
    for (int x = 0; x < 24; ++x) {
        darkest = std::min(darkest, qRed(out.pixel(x, 0)));
        brightest = std::max(brightest, qRed(out.pixel(x, 0)));
    }
    // Values outside 60 to 200 occur nowhere in the source, so only negative weights can have made
    // them.
    EXPECT_LT(darkest, 60);
    EXPECT_GT(brightest, 200);
}

// Gives each test a fresh parent with a known background. The tests make their widgets as locals,
// so these are destroyed and leave the parent before the fixture destroys it.
class ButtonFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        // The button reads its own background from this colour, which the tests expect back as
        // #0a0a0a.
        pal.setColor(QPalette::Window, QColor::fromString(q("#0a0a0a")));
        parent.setPalette(pal);
        parent.resize(200, 100);
    }
    QWidget parent;
};

TEST_F(ButtonFixture, ClickFiresOnPressAndButtonKeepsParentBackground) {
    int clicks = 0;
    RoundedButton button(&parent, 80, 32, 16, q(COLOR_ACCENT), q("black"), q("Start"),
                         [&] { ++clicks; });
    EXPECT_EQ(button.size(), QSize(80, 32));
    EXPECT_EQ(button.background_color(), q("#0a0a0a"));
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    // The count is read after the press and again after the release: a button that acted on both
    // would reach 2.
    QTest::mousePress(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::mouseRelease(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    QTest::mousePress(&button, Qt::RightButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonFixture, WithoutCommandIgnoresClicksButShowsHandCursor) {
    RoundedButton button(&parent, 120, 22, 11, q("#222222"), q("#666666"), q("Ready"));
    QTest::mousePress(&button, Qt::LeftButton);  // must not crash
    // The event is made by hand and handled before sendEvent returns, so no real pointer is needed
    // and the cursor can be read right away.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&button, &enter);
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_EQ(button.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ButtonFixture, ConfigRecoloursFromCacheAndPassesOtherOptions) {
    RoundedButton button(&parent, 80, 32, 16, q(COLOR_ACCENT), q("black"), q("Start"));
    // The address stands for the picture: the same address later means that the button took it
    // from the cache.
    const QPixmap* accent_face = &button.image();
    const int renders_before = GraphicsHelper::render_count();

    button.config({{q("bg"), q(COLOR_ACCENT)}});  // same colour: nothing new
    EXPECT_EQ(&button.image(), accent_face);
    EXPECT_EQ(GraphicsHelper::render_count(), renders_before);

    button.config({{q("text"), q("Stop")}, {q("bg"), q(COLOR_RED)}, {q("fg"), q("white")}});
    EXPECT_EQ(button.text(), q("Stop"));
    EXPECT_EQ(button.fill_color(), q(COLOR_RED));
    EXPECT_EQ(button.text_color(), q("white"));
    // The cached picture asked for here has no background argument. As that argument makes an
    // entry of its own, equal addresses also show that the button asks without one.
    EXPECT_EQ(&button.image(),
              &GraphicsHelper::create_rounded_rect_image(80, 32, 16, q(COLOR_RED)));
    EXPECT_EQ(button.background_color(), q("#0a0a0a"));

    button.config({{q("bg"), q(COLOR_ACCENT)}});  // back: the first face, no new render
    EXPECT_EQ(&button.image(), accent_face);

    // The duration is an ordinary property of every Qt widget, so reading it back shows that the
    // option was passed on and not dropped.
    button.config({{q("toolTipDuration"), 1234}});  // unknown to the button: set on the label
    EXPECT_EQ(button.toolTipDuration(), 1234);
}

TEST_F(ButtonFixture, TooltipShowsOnEnterGoesOnLeaveAndExpires) {
    QWidget target(&parent);
    // The tags are there to show that the text is taken literally: it must come back with them, as
    // plain text.
    create_tooltip(&target, q("<b>not bold</b>"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&target, &leave);  // never shown: nothing happens
    EXPECT_EQ(current_tooltip(&target), nullptr);

    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(&target, &enter);
    // The cast gives null both when there is no tooltip and when it is not a label, so the
    // assertion below covers the two cases.
    auto* tip = qobject_cast<QLabel*>(current_tooltip(&target));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->textFormat(), Qt::PlainText);
    EXPECT_EQ(tip->text(), q("<b>not bold</b>"));
    QApplication::sendEvent(&target, &leave);
    EXPECT_EQ(current_tooltip(&target), nullptr);

    // Entering again must bring a new tooltip after the first was taken away.
    QApplication::sendEvent(&target, &enter);
    QWidget* again = current_tooltip(&target);
    ASSERT_NE(again, nullptr);
    // Its life: one shot of 2 s, running from the moment it showed.
    auto* life = again->findChild<QTimer*>(q("life"));
    ASSERT_NE(life, nullptr);
    // The length is read from the timer instead of being measured. The wait at the end allows up
    // to 10 seconds for these 2, so a slow machine does not fail the test.
    EXPECT_EQ(life->interval(), 2000);
    EXPECT_TRUE(life->isSingleShot());
    EXPECT_TRUE(life->isActive());
    // Still hovering: it goes away by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return current_tooltip(&target) == nullptr; }, 10000));
}

}  // namespace
}  // namespace zuxa
