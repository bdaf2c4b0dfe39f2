// The plain Qt controls under the application style, and the one focus ring every control shows:
// grabbed focused and not, in light and dark.
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/style/ColorRules.h"
#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneButton.h"

#include "testing/TestEnvironment.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLineEdit>
#include <QPainterPath>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>

using namespace prane;

namespace {

// Colours a few steps apart read as the same (antialiasing, rounding of blended borders).
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

double contrast(const QColor& a, const QColor& b) { return contrastRatio(hexString(a), hexString(b)); }

// The light default theme and the dark preset.
const std::pair<const char*, const char*> styleThemes[] = { { "A9D3B4", "F6EFE1" }, { "A6C8B3", "202629" } };

// Sets a theme for the test's life and puts the previous one back.
class ThemeForTest {
public:
    ThemeForTest()
        : m_accent(PersonalAppearance::shared().accent())
        , m_background(PersonalAppearance::shared().background())
    {
    }
    ~ThemeForTest() { PersonalAppearance::shared().applySynced(m_accent, m_background); }
    void use(const char* accent, const char* background)
    {
        PersonalAppearance::shared().applySynced(QLatin1String(accent), QLatin1String(background));
    }

private:
    QString m_accent;
    QString m_background;
};

// A paper-coloured window holding one control with room around it.
struct Stage {
    QWidget window;
    QWidget* control;

    explicit Stage(QWidget* made)
        : control(made)
    {
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(30, 30, 30, 30);
        layout->addWidget(control);
        window.resize(340, control->sizeHint().height() + 60);
        window.show();
        QApplication::setActiveWindow(&window);
        prane::testing::turnEventLoop(3);
    }

    QImage grab() { return window.grab().toImage(); }
};

// The pixels along a line from inside the control outwards that changed when it took focus.
struct Scan {
    QList<QPoint> changed;
    int runs = 0;
};

Scan scanOutwards(const QImage& before, const QImage& after, QPoint from, QPoint step, int length)
{
    Scan scan;
    bool inRun = false;
    for (int i = 0; i < length; ++i) {
        const QPoint at = from + step * i;
        const bool differs = !near(before.pixelColor(at), after.pixelColor(at), 3);
        if (differs) {
            scan.changed << at;
            if (!inRun)
                ++scan.runs;
        }
        inRun = differs;
    }
    return scan;
}

}

// Fields and buttons take the kit's colours; a field on a sketched card has no frame of its own.
TEST(ApplicationStyle, ControlsTakeTheKitsColoursAndSketchedFields)
{
    ApplicationStyle::install();
    ThemeForTest theme;
    for (const auto& [accent, background] : styleThemes) {
        theme.use(accent, background);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("立即同步"));
        auto* field = new QLineEdit;
        auto* sketched = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(field);
        layout->addWidget(sketchField(sketched, 3));
        window.resize(300, 240);
        window.show();
        prane::testing::turnEventLoop(3);
        const QImage shot = window.grab().toImage();
        const auto at
            = [&](QWidget* widget, QPoint point) { return shot.pixelColor(widget->mapTo(&window, point)); };
        const std::string name = background;

        EXPECT_EQ(window.palette().color(QPalette::Window), PraneStyle::paper()) << name;
        // The quiet button's faint wash, not a filled platform bevel.
        EXPECT_TRUE(
            near(at(button, QPoint(button->width() - 10, button->height() / 2)), PraneStyle::paper(), 16))
            << name;
        EXPECT_GE(button->height(), 40) << name;
        EXPECT_TRUE(near(at(field, QPoint(field->width() - 10, field->height() / 2)), PraneStyle::card()))
            << name;
        // A field on a sketched card lies on the card's fill with no frame of its own.
        EXPECT_TRUE(
            near(at(sketched, QPoint(sketched->width() - 1, sketched->height() / 2)), PraneStyle::card()))
            << name;
    }
}

// Focused and not, a primary button, a quiet button, a platform button, a check box and a settings
// row differ by one ring outside their outline, nothing inside, in light and dark; the ring stands
// out from the paper and from the control (on a light paper the dark primary fill is parted from it
// by a gap of paper instead, as no shade can stand out from both).
TEST(ApplicationStyle, OneFocusRingOutsideEveryControl)
{
    ApplicationStyle::install();
    ThemeForTest theme;
    const struct {
        const char* name;
        std::function<QWidget*()> make;
        bool darkFill;
    } controls[] = {
        { "primary", [] { return new PraneButton(ButtonLook::Primary, QStringLiteral("儲存")); }, true },
        { "quiet", [] { return new PraneButton(ButtonLook::Quiet, QStringLiteral("取消")); }, false },
        { "platform", [] { return new QPushButton(QStringLiteral("完成")); }, false },
        { "check box", [] { return new QCheckBox(QStringLiteral("暫停同步")); }, false },
        { "row",
            [] {
                return new PraneSettingsRow(
                    QStringLiteral("帳號與同步"), QStringLiteral("已同步至帳號"), QStringLiteral("bell"), {});
            },
            false },
    };
    for (const auto& [accent, background] : styleThemes) {
        theme.use(accent, background);
        const bool light = PraneStyle::colorScheme() == ColorScheme::Light;
        for (const auto& control : controls) {
            const std::string name = std::string(control.name) + " on " + background;
            Stage stage(control.make());
            QWidget* widget = stage.control;
            // The window's activation may have focused it already: from no focus, as a Tab would.
            widget->clearFocus();
            prane::testing::turnEventLoop(2);
            const QImage before = stage.grab();
            widget->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(prane::testing::waitUntil([&] {
                return FocusRing::current() && FocusRing::current()->control() == widget;
            })) << name;
            prane::testing::turnEventLoop(2);
            const QImage after = stage.grab();
            const QRect box = widget->geometry();

            // Nothing inside the outline changes: no ring on the control's own edge, no second ring.
            const QRectF outline = QRectF(box) - widget->property("focusRingOutline").value<QMarginsF>();
            const double radius = widget->property("focusRingRadius").toDouble();
            QPainterPath within;
            within.addRoundedRect(outline.adjusted(2, 2, -2, -2), radius, radius);
            int inside = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    if (within.contains(QPointF(x + 0.5, y + 0.5)))
                        inside += near(before.pixelColor(x, y), after.pixelColor(x, y), 3) ? 0 : 1;
            EXPECT_EQ(inside, 0) << name;

            // Left, right, above and below: one run of ring pixels, reaching outside the control.
            const QPoint middle = box.center();
            const struct {
                QPoint from;
                QPoint step;
            } sides[] = { { { box.left() + 4, middle.y() }, { -1, 0 } },
                { { box.right() - 4, middle.y() }, { 1, 0 } }, { { middle.x(), box.top() + 4 }, { 0, -1 } },
                { { middle.x(), box.bottom() - 4 }, { 0, 1 } } };
            const QColor fill = after.pixelColor(box.left() + 10, middle.y());
            for (const auto& side : sides) {
                const Scan scan = scanOutwards(before, after, side.from, side.step, 16);
                ASSERT_FALSE(scan.changed.isEmpty()) << name;
                EXPECT_EQ(scan.runs, 1) << name;
                EXPECT_GE(scan.changed.size(), 2) << name << ": at least two pixels wide";
                EXPECT_FALSE(box.contains(scan.changed.last())) << name;
                QColor strongest = after.pixelColor(scan.changed.first());
                for (const QPoint& at : scan.changed) {
                    if (contrast(after.pixelColor(at), PraneStyle::paper())
                        > contrast(strongest, PraneStyle::paper()))
                        strongest = after.pixelColor(at);
                }
                EXPECT_GE(contrast(strongest, PraneStyle::paper()), 3.0) << name;
                if (control.darkFill && light) {
                    // Paper between the fill and the ring.
                    const QPoint gap = scan.changed.first() - side.step;
                    EXPECT_GE(contrast(after.pixelColor(gap), fill), 2.0) << name;
                } else {
                    EXPECT_GE(contrast(strongest, fill), 3.0) << name;
                }
            }

            // Focus leaving takes the ring away; a click's focus shows none on a button.
            widget->clearFocus();
            EXPECT_TRUE(prane::testing::waitUntil([] { return FocusRing::current() == nullptr; })) << name;
            widget->setFocus(Qt::MouseFocusReason);
            prane::testing::turnEventLoop(2);
            EXPECT_TRUE(widget->hasFocus()) << name;
            EXPECT_EQ(FocusRing::current(), nullptr) << name;
        }
    }
}
