/*
 * Lets the user pick a preset or free accent and paper colours, and writes each choice straight to
 * the shared PersonalAppearance. Preset buttons, colour wells and the picker functions all write
 * there; its change signals lead back to markChosenTheme, which works out the checked preset by
 * comparing colours instead of remembering a click. Swatches, wells and the preview fetch their
 * colours while painting, so they need a repaint, not new data, after a change. The preset grid is
 * refilled only when a resize changes its number of columns.
 */
#include "ui-kit/sheets/PersonalAppearanceView.h"

#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/sheets/GettingStartedCard.h"
#include "ui-kit/style/ColorRules.h"
#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QBoxLayout>
#include <QColorDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>

namespace prane {

namespace {

    // Used both as the grid's real spacing and in the column calculation; the two must agree, or
    // the computed columns would not fit.
    constexpr int themeSpacing = 8;

    class Swatch : public QWidget {
    public:
        Swatch(std::function<QColor()> color, QWidget* parent = nullptr)
            : QWidget(parent)
            , m_color(std::move(color))
        {
            setFixedSize(16, 16);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(withOpacity(PraneStyle::ink(), 0.3), 0.8));
            painter.setBrush(m_color());
            // The half-pixel inset keeps the outline inside the widget: a 0.8 pen reaches 0.4
            // beyond the ellipse's edge.
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }

    private:
        std::function<QColor()> m_color;
    };

    // The well itself: the current colour in a sketched outline.
    class WellButton;

    // A colour well for assistive technology: read with the colour it holds, "自訂主色，#D2691E".
    class WellButtonAccessible final : public ButtonAccessible {
    public:
        explicit WellButtonAccessible(QAbstractButton* well);
        QString text(QAccessible::Text type) const override;
    };

    class WellButton : public QAbstractButton {
    public:
        explicit WellButton(std::function<QColor()> color)
            : m_color(std::move(color))
        {
            // Makes assistive technology get the interface that adds the colour to the name.
            installAccessibleInterface<WellButton, WellButtonAccessible>();
            setFixedSize(52, 32);
            setCursor(Qt::PointingHandCursor);
            FocusRing::setOutline(this, QMarginsF(2, 2, 2, 2), 10);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The fixed 52 by 32 leaves a 48 by 28 outline after this inset, and the fill below,
            // inset by another 4, is 40 by 20. The gap keeps the colour apart from its sketched
            // border.
            const QRectF bounds = QRectF(rect()).adjusted(2, 2, -2, -2);
            painter.fillPath(SketchShape::sketchPath(bounds.adjusted(4, 4, -4, -4), 75, 6, 0.6), m_color());
            painter.strokePath(SketchShape::sketchPath(bounds, 74, 10, 1.0),
                sketchPen(withOpacity(PraneStyle::ink(), 0.55), 1.3, Qt::FlatCap, Qt::MiterJoin));
        }
        void keyPressEvent(QKeyEvent* event) override
        {
            // Keys that clickOnEnter does not take go on to the base class, which handles the
            // space bar.
            if (!clickOnEnter(*this, event))
                QAbstractButton::keyPressEvent(event);
        }

    public:
        QColor color() const { return m_color(); }

    private:
        std::function<QColor()> m_color;
    };

    WellButtonAccessible::WellButtonAccessible(QAbstractButton* well)
        : ButtonAccessible(well)
    {
    }

    QString WellButtonAccessible::text(QAccessible::Text type) const
    {
        const QString text = ButtonAccessible::text(type);
        // Only the name carries the colour; description and other texts pass through unchanged.
        if (type != QAccessible::Name)
            return text;
        // hexString gives six digits without a hash, so the hash is part of the literal. The cast
        // holds because this interface is installed for WellButton alone. The colour is read at
        // each request, so the name stays current.
        return text + QStringLiteral("，#") + hexString(static_cast<const WellButton*>(button())->color()).toUpper();
    }

    // A colour well that opens a non-modal chooser without opacity and reports every change.
    class ColorWell : public QWidget {
    public:
        ColorWell(
            const QString& title, std::function<QColor()> read, std::function<void(const QColor&)> write)
            : m_read(std::move(read))
            , m_write(std::move(write))
        {
            auto* row = new QHBoxLayout(this);
            row->setContentsMargins(0, 0, 0, 0);
            row->addWidget(new PraneText(title, PraneFont::iansui(13)));
            row->addStretch();
            // The button gets its own copy of the read function, so the well and the dialog show
            // the same stored colour without either keeping a value.
            auto* button = new WellButton(m_read);
            button->setAccessibleName(title);
            row->addWidget(button);
            connect(button, &QAbstractButton::clicked, this, [this, title] {
                // WA_DeleteOnClose destroys the dialog when it closes and the QPointer then turns
                // null, so the next click builds a new one. While it is still open, a click reuses
                // it and does not connect a second time.
                if (!m_dialog) {
                    m_dialog = new QColorDialog(this);
                    m_dialog->setWindowTitle(title);
                    m_dialog->setOption(QColorDialog::DontUseNativeDialog);
                    m_dialog->setOption(QColorDialog::ShowAlphaChannel, false);
                    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
                    // Fires for each change inside the dialog, not just on acceptance, so the
                    // theme follows while the user is still choosing.
                    connect(m_dialog, &QColorDialog::currentColorChanged, this, [this](const QColor& color) {
                        m_write(color);
                        update();
                    });
                }
                {
                    // Showing the stored colour is no pick: it must not rewrite the text.
                    const QSignalBlocker quiet(m_dialog);
                    m_dialog->setCurrentColor(m_read());
                }
                // show() returns at once and leaves the sheet usable; raise() brings forward a
                // dialog that was already open behind another window.
                m_dialog->show();
                m_dialog->raise();
            });
        }

    private:
        std::function<QColor()> m_read;
        std::function<void(const QColor&)> m_write;
        QPointer<QColorDialog> m_dialog;
    };

    class PreviewCard : public QWidget {
    public:
        PreviewCard()
        {
            setMinimumHeight(40);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::TextAntialiasing);
            // The colours come from PraneStyle at paint time, and the renewal in ApplicationStyle
            // repaints all widgets on a theme change, so the preview needs no connection of its
            // own.
            painter.fillRect(rect(), PraneStyle::card());
            const QRectF content = QRectF(rect()).adjusted(12, 0, -12, 0);
            SymbolImage::paint(painter, QRectF(content.left(), content.top(), 18, content.height()),
                QStringLiteral("clock"), 15, PraneStyle::ink());
            painter.setFont(PraneFont::iansui(13));
            painter.setPen(PraneStyle::ink());
            // Text starts 26 from the content's left edge: 18 for the symbol and a gap of 8.
            painter.drawText(content.adjusted(26, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                QStringLiteral("下一件事 · 18:00 準備出門"));
        }
    };

}

int PersonalAppearanceView::themeColumns(int width, int spacing)
{
    // Columns n need n * 130 + (n - 1) * spacing, so one spacing is added to the width before
    // dividing. With spacing 8, a width of 392 gives 400 / 138 = 2, and 406 is the first to give
    // 3. Widths under 130 still give one column, which also keeps layoutThemes from dividing by
    // zero.
    return std::max(1, (width + spacing) / (130 + spacing));
}

void PersonalAppearanceView::pickAccent(const QColor& color)
{
    // The theme stores colours as text, and the conversion drops any opacity.
    PersonalAppearance::shared().setAccent(hexString(color));
}

void PersonalAppearanceView::pickBackground(const QColor& color)
{
    PersonalAppearance::shared().setBackground(hexString(color));
}

PersonalAppearanceView::PersonalAppearanceView(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    PraneStyle::followTheme(this);

    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(new PraneText(QStringLiteral("個人配色"), PraneFont::size22()));
    titleRow->addStretch();
    auto* done = new QPushButton(QStringLiteral("完成"));
    m_done = done;
    // The close target is looked up at the click: when the constructor runs, the view need not yet
    // stand inside a sheet.
    connect(done, &QPushButton::clicked, this, [this] { PraneDismiss { this }(); });
    titleRow->addWidget(done);
    stack->addLayout(titleRow);
    stack->addWidget(new PraneText(QStringLiteral("把今天，換成喜歡的顏色。"), PraneFont::size20()));

    auto* grid = new QWidget;
    m_grid = new QGridLayout(grid);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(themeSpacing);
    for (const AppearancePreset& preset : PersonalAppearance::presets()) {
        // Made inside the grid, so the keyboard reaches the presets before the wells below them.
        auto* button = new PraneButton(ButtonLook::Quiet, {}, grid);
        auto* label = new QWidget;
        auto* row = new QHBoxLayout(label);
        row->setContentsMargins(0, 0, 0, 0);
        // Copied into the swatch's function, so each swatch keeps its preset's accent whatever
        // theme is in use.
        const QColor swatch = colorFromHex(preset.accent);
        row->addWidget(new Swatch([swatch] { return swatch; }));
        auto* name = new PraneText(preset.name, PraneFont::iansui(13), [] { return PraneStyle::ink(); });
        name->setWrap(false);
        row->addWidget(name);
        row->addStretch();
        button->setContent(label);
        // The button is made with an empty title and shows its name through a child widget, so the
        // name must be given separately for assistive technology.
        button->setAccessibleName(preset.name);
        // Read as checked while it is the colours in use.
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The preset is captured by value, so the handler does not depend on the loop's reference.
        connect(button, &QAbstractButton::clicked, this, [this, preset] {
            auto& theme = PersonalAppearance::shared();
            theme.setAccent(preset.accent);
            theme.setBackground(preset.background);
            // The click has already toggled the checkable button, so choosing the theme in use
            // would uncheck it. Marking again restores the check even if no colour changed and no
            // signal came.
            markChosenTheme();
        });
        // The order must stay that of the presets, since markChosenTheme pairs buttons and presets
        // by index.
        m_themes << button;
    }
    auto& theme = PersonalAppearance::shared();
    connect(&theme, &PersonalAppearance::accentChanged, this, &PersonalAppearanceView::markChosenTheme);
    connect(&theme, &PersonalAppearance::backgroundChanged, this, &PersonalAppearanceView::markChosenTheme);
    markChosenTheme();
    stack->addWidget(grid);

    // Both wells read the live theme through their first function and write through the static
    // pickers, so they need no pointer to this view.
    stack->addWidget(new ColorWell(
        QStringLiteral("自訂主色"), [] { return colorFromHex(PersonalAppearance::shared().accent()); },
        &pickAccent));
    stack->addWidget(new ColorWell(
        QStringLiteral("自訂底色"), [] { return colorFromHex(PersonalAppearance::shared().background()); },
        &pickBackground));
    stack->addWidget(new PraneText(QStringLiteral("文字明暗會自動調整。登入後，配色與快速內容會同步至帳號。"),
        PraneFont::size12(), [] { return PraneStyle::secondaryInk(); }));
    stack->addWidget(new PreviewCard);
    auto* sample = new PraneButton(ButtonLook::Primary, QStringLiteral("安排一件事"));
    sample->setEnabled(false);
    // It shows the primary button as it looks on the chosen paper, not dimmed.
    sample->setDimmedWhenDisabled(false);
    auto* sampleRow = new QHBoxLayout;
    sampleRow->addWidget(sample);
    sampleRow->addStretch();
    stack->addLayout(sampleRow);
    stack->addStretch();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(PageScroll::around(page));
    // Puts the buttons into the grid for the first time: m_columns starts at 0 and a column count
    // is at least 1, so this call cannot return early.
    layoutThemes();
}

void PersonalAppearanceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutThemes();
}

void PersonalAppearanceView::markChosenTheme()
{
    const auto& theme = PersonalAppearance::shared();
    const auto& presets = PersonalAppearance::presets();
    // A preset counts as chosen only when accent and paper both match, ignoring letter case. If a
    // preset shares just the accent, it stays unchecked. The second bound keeps the index inside
    // both lists.
    for (qsizetype i = 0; i < m_themes.size() && i < qsizetype(presets.size()); ++i)
        m_themes[i]->setChecked(presets[i].accent.compare(theme.accent(), Qt::CaseInsensitive) == 0
            && presets[i].background.compare(theme.background(), Qt::CaseInsensitive) == 0);
}

void PersonalAppearanceView::layoutThemes()
{
    // The 48 is the page's left and right margin of 24 each: a 440 wide view leaves 392 and gets
    // two columns. The lower limit covers a view narrower than its margins plus one button.
    const int columns = themeColumns(std::max(130, width() - 48), themeSpacing);
    if (columns == m_columns)
        return;
    m_columns = columns;
    // Removing a button from the layout neither deletes it nor changes its parent, so the same
    // widgets, with their checks and connections, can be placed again.
    for (auto* button : m_themes)
        m_grid->removeWidget(button);
    // Fills row by row: with two columns, index 5 goes to row 2, column 1, counted from 0.
    for (qsizetype i = 0; i < m_themes.size(); ++i)
        m_grid->addWidget(m_themes[i], int(i / columns), int(i % columns));
}

}
