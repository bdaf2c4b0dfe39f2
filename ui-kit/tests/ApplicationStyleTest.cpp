// The plain Qt controls under the application style: the kit's colours in light and dark, the accent
// ring on focus, and no frame of their own on a sketched card.
#include "ui-kit/style/ApplicationStyle.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"

#include "testing/TestEnvironment.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// Colours a few steps apart read as the same (antialiasing, rounding of blended borders).
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour the window shows at a point of widget.
QColor pixel(QWidget* widget, QPoint at)
{
    return widget->window()->grab().toImage().pixelColor(widget->mapTo(widget->window(), at));
}

}

TEST(ApplicationStyle, ControlsTakeTheKitsColoursRingAndSketchedFields)
{
    ApplicationStyle::install();
    auto& theme = PersonalAppearance::shared();
    const QString accent = theme.accent();
    const QString background = theme.background();
    const struct {
        const char* accent;
        const char* background;
    } themes[] = { { "2E5C42", "F7F3EA" }, { "A6C8B3", "202629" } };
    for (const auto& colours : themes) {
        theme.applySynced(QLatin1String(colours.accent), QLatin1String(colours.background));
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("立即同步"));
        auto* field = new QLineEdit;
        auto* sketched = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(field);
        layout->addWidget(sketchField(sketched, 3));
        window.resize(300, 220);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        const std::string name = colours.background;

        EXPECT_EQ(window.palette().color(QPalette::Window), PraneStyle::paper()) << name;
        const QPoint inside(button->width() - 6, button->height() / 2);
        EXPECT_TRUE(near(pixel(button, inside), PraneStyle::card())) << name;
        EXPECT_TRUE(near(pixel(field, QPoint(field->width() - 6, field->height() / 2)), PraneStyle::card()))
            << name;
        // The field's own edge is a line of ink, not the card behind it.
        const QColor edge = pixel(field, QPoint(field->width() - 1, field->height() / 2));
        EXPECT_FALSE(near(edge, PraneStyle::card(), 12)) << name;

        field->setFocus();
        ASSERT_TRUE(prane::testing::waitUntil([&] { return field->hasFocus(); }, 5000)) << name;
        EXPECT_TRUE(near(pixel(field, QPoint(field->width() - 1, field->height() / 2)), PraneStyle::accentInk(), 24))
            << name;

        // A field on a sketched card lies on the card's fill with no frame of its own.
        EXPECT_TRUE(near(pixel(sketched, QPoint(sketched->width() - 1, sketched->height() / 2)), PraneStyle::card()))
            << name;
    }
    theme.applySynced(accent, background);
}
