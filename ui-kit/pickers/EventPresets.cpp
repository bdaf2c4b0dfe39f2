/*
 * Shows a scrolling row of category chips above a three-column grid of title chips, and writes a
 * clicked title into the bound title. The constructor and the store's change signal run rebuild,
 * which makes new category chips and then calls showTitles for the grid. Choosing a category keeps
 * the chips and only moves the mark and refills the grid. The choice is held as a position in the
 * store's list, so it survives a rebuild and may lie past the end of a shortened list; the grid is
 * then empty.
 */
#include "ui-kit/pickers/EventPresets.h"

#include "ui-kit/quick/QuickArrangements.h"
#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>

#include <cmath>

namespace prane {

namespace {

    // A category chip for assistive technology: one radio button of the row, and either action
    // chooses its category, as a tap does.
    class CategoryChipAccessible final : public ButtonAccessible {
    public:
        explicit CategoryChipAccessible(QAbstractButton* chip)
            : ButtonAccessible(chip, QAccessible::RadioButton)
        {
        }

        QAccessible::State state() const override
        {
            QAccessible::State state = ButtonAccessible::state();
            state.checkable = true;
            state.checked = button()->isChecked();
            return state;
        }
        QStringList actionNames() const override { return ButtonAccessible::actionNames() << toggleAction(); }
        void doAction(const QString& name) override
        {
            // A toggle is passed on as a press, because the category is chosen by the clicked
            // signal, which QAbstractButton::toggle() does not emit.
            ButtonAccessible::doAction(name == toggleAction() ? pressAction() : name);
        }
    };

    // A category name with the accent bar under the chosen one.
    class CategoryChip : public QAbstractButton {
    public:
        CategoryChip(const QString& name, QWidget* parent)
            : QAbstractButton(parent)
            , m_name(name)
        {
            installAccessibleInterface<CategoryChip, CategoryChipAccessible>();
            setCheckable(true);
            // selectCategory sets the mark of each chip itself. In an auto-exclusive group Qt
            // would refuse to uncheck the checked chip until another one is checked.
            setAutoExclusive(false);
            setAccessibleName(name);
            setCursor(Qt::PointingHandCursor);
            FocusRing::setOutline(this, QMarginsF(0, 4, 0, 4), 8);
        }
        // As wide as the name, with a little room for the focus outline, so that the default
        // categories all fit a narrow sheet.
        QSize sizeHint() const override
        {
            // The name's width is rounded up so that its last glyph is not cut: 27.3 becomes 28,
            // plus 6 gives 34. A name of 18 or less stays at the minimum of 24.
            const double name = QFontMetricsF(PraneFont::iansui(13)).horizontalAdvance(m_name);
            return { std::max(24, int(std::ceil(name)) + 6), 44 };
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::TextAntialiasing);
            painter.setFont(PraneFont::iansui(13));
            painter.setPen(PraneStyle::ink());
            painter.drawText(QRectF(rect()), Qt::AlignCenter, m_name);
            if (isChecked())
                painter.fillRect(QRectF(0, height() - 2, width(), 2), PraneStyle::accentInk());
        }
        // The default would flip the mark before clicked is emitted. Here a click leaves it alone,
        // and selectCategory or rebuild sets it.
        void nextCheckState() override { }
        void keyPressEvent(QKeyEvent* event) override
        {
            if (!clickOnEnter(*this, event))
                QAbstractButton::keyPressEvent(event);
        }

    private:
        QString m_name;
    };

    // A quick title on its own sketched card.
    class TitleChip : public QAbstractButton {
    public:
        TitleChip(const QString& title, QWidget* parent)
            : QAbstractButton(parent)
            , m_text(new PraneText(
                  title, PraneFont::iansui(13), [] { return PraneStyle::ink(); }, this))
            , m_seed(sketchSeed(title))
        {
            m_text->setMaxLines(2);
            m_text->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
            // The text lies over the card as a child widget; letting the mouse through makes the
            // chip itself the target of a press on the words.
            m_text->setAttribute(Qt::WA_TransparentForMouseEvents);
            setAccessibleName(title);
            setCursor(Qt::PointingHandCursor);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            FocusRing::setOutline(this, QMarginsF(1, 1, 3.5, 3), 10);
        }
        QSize sizeHint() const override { return { 60, std::max(44, m_text->heightForWidth(60) + 16) }; }
        // The small minimum width lets the three equal columns shrink below the size hint on a
        // narrow sheet.
        QSize minimumSizeHint() const override { return { 10, 44 }; }
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override
        {
            // The 16 taken from the width is the 6 and 10 that resizeEvent leaves beside the text.
            // A text 34 high gives a chip of 50, of which resizeEvent leaves 38 for the text.
            return std::max(44, m_text->heightForWidth(width - 16) + 16);
        }

    protected:
        // The right and bottom insets are the larger ones because the painted card stops 3.5 and 3
        // short of those edges.
        void resizeEvent(QResizeEvent*) override { m_text->setGeometry(rect().adjusted(6, 4, -10, -8)); }
        void keyPressEvent(QKeyEvent* event) override
        {
            if (!clickOnEnter(*this, event))
                QAbstractButton::keyPressEvent(event);
        }
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            const QRectF card = QRectF(rect()).adjusted(1, 1, -3.5, -3);
            paintSketchCard(painter, card, PraneStyle::card(), m_seed, 10, true);
        }

    private:
        PraneText* m_text;
        // Taken once from the title, so that each repaint passes the same seed to paintSketchCard.
        std::int64_t m_seed;
    };

}

EventPresets::EventPresets(Binding<QString> title, QWidget* parent)
    : EventPresets(std::move(title), QuickArrangements::shared(), parent)
{
}

// The store is kept as a reference and read again on each rebuild and each choice of a category,
// so it must outlive this widget.
EventPresets::EventPresets(Binding<QString> title, QuickArrangements& store, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_store(store)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new PraneText(
        QStringLiteral("也可以快速選一件"), PraneFont::size12(), [] { return PraneStyle::secondaryInk(); });
    column->addWidget(header);

    auto* scroller = new QScrollArea;
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setFrameShape(QFrame::NoFrame);
    // The row is stretched to the viewport when its chips need less width, which gives the
    // trailing stretch room to hold them at the left; a wider row can be scrolled.
    scroller->setWidgetResizable(true);
    scroller->setFixedHeight(46);
    // The chips take the focus, the row that scrolls them does not.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->viewport()->setAutoFillBackground(false);
    m_chipRow = new QWidget;
    m_chipRow->setAutoFillBackground(false);
    auto* chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    scroller->setWidget(m_chipRow);
    column->addWidget(scroller);

    m_grid = new QWidget;
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    // Equal stretch keeps three columns of the same share even when a category has only one or two
    // titles.
    for (int i = 0; i < 3; ++i)
        grid->setColumnStretch(i, 1);
    column->addWidget(m_grid);

    connect(&m_store, &QuickArrangements::categoriesChanged, this, &EventPresets::rebuild);
    rebuild();
}

QList<EventPresets::Preset> EventPresets::presets(const QList<QuickCategory>& categories)
{
    // Order and length follow the given list, since the chips and m_category address a preset by
    // its position.
    QList<Preset> result;
    for (const QuickCategory& category : categories)
        result.append({ category.name, category.items });
    return result;
}

QStringList EventPresets::shownTitles(const QList<Preset>& presets, int category)
{
    return category >= 0 && category < presets.size() ? presets[category].titles : QStringList();
}

void EventPresets::selectCategory(int index)
{
    // Stored without a range check: for an index outside the list the loop below marks no chip and
    // shownTitles returns no titles.
    m_category = index;
    // The chips stay, with the focus on the one chosen.
    for (qsizetype i = 0; i < m_categoryChips.size(); ++i)
        m_categoryChips[i]->setChecked(i == index);
    showTitles(presets(m_store.categories()));
}

void EventPresets::pickTitle(const QString& title) { m_title.set(title); }

void EventPresets::rebuild()
{
    const QList<Preset> all = presets(m_store.categories());
    auto* chips = static_cast<QHBoxLayout*>(m_chipRow->layout());
    // New chips take the old ones' place in the Tab order, not the end of the window's.
    QWidget* before = m_categoryChips.isEmpty() ? nullptr : m_categoryChips.first()->previousInFocusChain();
    // Chips go later: the categories may change inside a chip's own click.
    while (QLayoutItem* item = chips->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once, because the old chip lives on until the event loop deletes it and
            // would otherwise stay visible beside the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting the item does not delete its
        // widget, which is why the widget is disposed of separately.
        delete item;
    }
    // Emptied before the old chips are deleted, so that the list never holds a pointer to a dead
    // chip.
    m_categoryChips.clear();
    for (qsizetype i = 0; i < all.size(); ++i) {
        auto* chip = new CategoryChip(all[i].name, m_chipRow);
        // The choice is kept by position: with m_category 2 the third chip is marked after a
        // rebuild, whatever its name is now.
        chip->setChecked(i == m_category);
        const int index = int(i);
        connect(chip, &QAbstractButton::clicked, this, [this, index] { selectCategory(index); });
        chips->addWidget(chip);
        // On the first build there is no old chip to take the place of, so the first chip keeps
        // the place its creation gave it and the later ones are chained behind it.
        if (before)
            QWidget::setTabOrder(before, chip);
        before = chip;
        m_categoryChips << chip;
    }
    // The loop above took the earlier stretch out together with the chips, so it has to be added
    // again on each rebuild.
    chips->addStretch();
    // The row's parent is the viewport and the viewport's parent is the scroll area. Hiding the
    // whole area leaves no empty strip of 46 pixels when there are no categories.
    m_chipRow->parentWidget()->parentWidget()->setVisible(!all.isEmpty());
    // Comes last, because showTitles places the titles in the Tab order behind the last entry of
    // m_categoryChips.
    showTitles(all);
}

void EventPresets::showTitles(const QList<Preset>& all)
{
    auto* grid = static_cast<QGridLayout*>(m_grid->layout());
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_titleChips.clear();
    const QStringList titles = shownTitles(all, m_category);
    // In the Tab order the titles follow the chips, in screen order, before what comes after them.
    QWidget* before = m_categoryChips.isEmpty() ? nullptr : m_categoryChips.last();
    for (qsizetype i = 0; i < titles.size(); ++i) {
        auto* chip = new TitleChip(titles[i], m_grid);
        // The handler captures its own copy of the title, since the list it comes from ends with
        // this call.
        const QString title = titles[i];
        connect(chip, &QAbstractButton::clicked, this, [this, title] { pickTitle(title); });
        // Fills the grid row by row: the fifth title, i = 4, goes to row 1, column 1.
        grid->addWidget(chip, int(i / 3), int(i % 3));
        if (before)
            QWidget::setTabOrder(before, chip);
        before = chip;
        m_titleChips << chip;
    }
}
}
