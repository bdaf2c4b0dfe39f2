/*
 * Supplies the small building blocks of a page: texts, bare layouts, a themed scrolling page, icon
 * glyphs and hairlines. Glyphs and rules fetch their colour at each paint, whereas a page's
 * background sits in its palette and has to be set again when the theme signals a change.
 */
#include "ui-kit/widgets/TimelineWidgets.h"

#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>

#include <cmath>

namespace prane {

namespace TimelineWidgets {

    PraneText* text(const QString& text, const QFont& font, std::function<QColor()> color, QWidget* parent)
    {
        return new PraneText(text, font, std::move(color), parent);
    }

    QBoxLayout* row(int spacing)
    {
        // Returned without a parent, so the caller must add it to another layout or install it on
        // a widget. The margins are cleared because nested rows and columns would otherwise add up
        // the style's defaults.
        auto* layout = new QHBoxLayout;
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        return layout;
    }

    QBoxLayout* column(int spacing)
    {
        auto* layout = new QVBoxLayout;
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        return layout;
    }

    void usePaper(QWidget* widget)
    {
        // Without this a plain child widget does not paint the Window colour set below.
        widget->setAutoFillBackground(true);
        // Again on every theme change, so a page on screen takes the new paper at once.
        const auto apply = [guarded = QPointer<QWidget>(widget)] {
            if (!guarded)
                return;
            // Starts from the widget's current palette, so its other colour roles are kept.
            QPalette palette = guarded->palette();
            palette.setColor(QPalette::Window, PraneStyle::paper());
            palette.setColor(QPalette::WindowText, PraneStyle::ink());
            guarded->setPalette(palette);
        };
        apply();
        auto& theme = PersonalAppearance::shared();
        // The widget is the connection's context, so both connections end when it is destroyed.
        QObject::connect(&theme, &PersonalAppearance::accentChanged, widget, apply);
        QObject::connect(&theme, &PersonalAppearance::backgroundChanged, widget, apply);
    }

    QWidget* scrollingPage(QWidget* owner)
    {
        auto* page = new QWidget;
        usePaper(page);
        QScrollArea* scroll = PageScroll::around(page, PageScroll::Indicator::AsNeeded, owner);
        // Installs a layout on owner, which must not have one yet. The returned page has none, and
        // the caller fills it.
        auto* layout = new QVBoxLayout(owner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(scroll);
        return page;
    }

    // Empties the layout, nested ones included, but keeps the layout itself for refilling.
    void clearLayout(QLayout* layout)
    {
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                // deleteLater runs only when control returns to the event loop. Hiding the widget
                // now keeps it from showing among its replacements until then.
                widget->hide();
                widget->deleteLater();
            }
            if (QLayout* child = item->layout())
                clearLayout(child);
            // takeAt hands over ownership of the item. For a nested layout the item is that
            // layout, so it is deleted here once emptied.
            delete item;
        }
    }

}

SymbolGlyph::SymbolGlyph(QString name, double pixelSize, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_size(pixelSize)
    , m_color(std::move(color))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolGlyph::sizeHint() const
{
    // Leaves some room around the glyph: a size of 16 gives 19.2, so a square of 20.
    const int side = int(std::ceil(m_size * 1.2));
    return QSize(side, side);
}

void SymbolGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    SymbolImage::paint(
        painter, QRectF(rect()), m_name, m_size, m_color ? m_color() : palette().color(QPalette::WindowText));
}

InkRule::InkRule(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
{
    // One pixel thick across its direction, and expanding along it to fill the layout.
    if (orientation == Qt::Vertical) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void InkRule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(PraneStyle::ink(), 0.18));
}

}
