/*
 * Edits the quick categories on a draft that is copied from the store when the sheet is built.
 * Typing goes straight into the draft through setName and setItem and leaves the widgets in place,
 * while adding, moving or removing changes the draft and then calls rebuildCards, which makes the
 * cards anew and ends in refresh. The card handlers capture positions in the draft, so a change of
 * order or count must be followed by that rebuild. Deleting a category waits for an answer between
 * requestDelete and confirmDelete or declineDelete. Saving closes the sheet only when the store
 * has accepted the draft.
 */
#include "ui-kit/quick/QuickArrangementSettings.h"

#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

namespace prane {

using namespace TimelineWidgets;

namespace {

    // Only the shown title falls back to this text; the draft keeps the empty name, which the
    // store rejects on save.
    QString cardLabel(const QString& name) { return name.isEmpty() ? QStringLiteral("新類別") : name; }

    // The sheet's small buttons in the kit's quiet look, so they read on every theme.
    PraneButton* quietButton(const QString& title)
    {
        auto* button = new PraneButton(ButtonLook::Quiet, title);
        button->setCompact(true);
        return button;
    }

    QLineEdit* field(const QString& text, const QString& placeholder)
    {
        auto* field = new QLineEdit(text);
        field->setPlaceholderText(placeholder);
        field->setAccessibleName(placeholder);
        return field;
    }

    // Buttons with the destructive role read in red.
    void markDestructive(QAbstractButton* button)
    {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, QColor(0xC0, 0x39, 0x2B));
        button->setPalette(palette);
    }

}

QuickArrangementSettings::QuickArrangementSettings(QuickArrangements& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_draft(store.categories())
{
    QWidget* page = scrollingPage(this);

    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    auto* header = row();
    header->addWidget(text(QStringLiteral("快速安排設定"), PraneFont::size22(), PraneStyle::ink), 1);
    // The platform's button, as every sheet's header button.
    auto* cancelButton = new QPushButton(QStringLiteral("取消"));
    connect(cancelButton, &QPushButton::clicked, this, &QuickArrangementSettings::cancel);
    header->addWidget(cancelButton, 0, Qt::AlignVCenter);
    stack->addLayout(header);
    stack->addWidget(text(
        QStringLiteral("儲存後，新安排會使用這些內容；既有行程不變。登入後，快速內容與配色會同步至帳號。"),
        PraneFont::size12(), PraneStyle::secondaryInk));

    m_cards = column(16);
    stack->addLayout(m_cards);

    m_addCategory = new PraneButton(ButtonLook::Quiet, QStringLiteral("＋ 新增類別"));
    connect(m_addCategory, &PraneButton::clicked, this, &QuickArrangementSettings::addCategory);
    // At the label's own width, as the other buttons of the sheet.
    stack->addWidget(m_addCategory, 0, Qt::AlignLeft);

    m_errorText = text({}, PraneFont::size12(), PraneStyle::ink);
    m_errorText->setObjectName(QStringLiteral("quickError"));
    stack->addWidget(m_errorText);

    m_save = new PraneButton(ButtonLook::Primary, QStringLiteral("儲存快速內容"));
    connect(m_save, &PraneButton::clicked, this, &QuickArrangementSettings::save);
    stack->addWidget(m_save, 0, Qt::AlignLeft);
    stack->addStretch(1);

    // Comes last because it fills m_cards and its refresh touches the add button, the error line
    // and the save button, which must all exist by then.
    rebuildCards();
}

std::optional<QString> QuickArrangementSettings::errorLine() const
{
    return m_error ? m_error : m_store.loadError();
}

// Runs on each edit of the name field and does not rebuild, since that would replace the field
// under the user's cursor.
void QuickArrangementSettings::setName(int category, const QString& name)
{
    if (category < 0 || category >= m_draft.size())
        return;
    m_draft[category].name = name;
}

void QuickArrangementSettings::setItem(int category, int item, const QString& text)
{
    if (category < 0 || category >= m_draft.size() || item < 0 || item >= m_draft[category].items.size())
        return;
    m_draft[category].items[item] = text;
}

void QuickArrangementSettings::addCategory()
{
    if (!canAddCategory())
        return;
    // The new category has a fresh id and no name, so a save fails until the user names it. Its id
    // is not in m_expanded, so its card starts closed.
    m_draft.append(QuickCategory::make({}));
    rebuildCards();
}

void QuickArrangementSettings::addItem(int category)
{
    // The range test is needed beside canAddItem, which reads an out-of-range index as an empty
    // category and would answer true.
    if (category < 0 || category >= m_draft.size() || !canAddItem(category))
        return;
    m_draft[category].items.append(QString());
    rebuildCards();
    // The new field takes the typing that follows.
    if (QWidget* card = m_cards->itemAt(category)->widget()) {
        // The layout would show the new card only once control returns to the event loop.
        if (isVisible())
            card->show();
        // Item fields are named by position, and the list has already grown: a category that had
        // three items now has four, and the new field is "item/3".
        if (auto* added = card->findChild<QLineEdit*>(
                QStringLiteral("item/%1").arg(m_draft[category].items.size() - 1)))
            added->setFocus(Qt::OtherFocusReason);
    }
}

void QuickArrangementSettings::moveItemUp(int category, int item)
{
    // Item 0 is refused as well, as it has no item above it to swap with.
    if (category < 0 || category >= m_draft.size() || item < 1 || item >= m_draft[category].items.size())
        return;
    m_draft[category].items.swapItemsAt(item, item - 1);
    rebuildCards();
}

void QuickArrangementSettings::removeItem(int category, int item)
{
    if (category < 0 || category >= m_draft.size() || item < 0 || item >= m_draft[category].items.size())
        return;
    m_draft[category].items.removeAt(item);
    // The items after the removed one have moved down by one, so their handlers need the new
    // positions that a rebuild gives them.
    rebuildCards();
}

// Looks the category up by id and swaps it with its predecessor, so index 2 becomes index 1. An
// unknown id or the first category changes nothing and causes no rebuild.
void QuickArrangementSettings::moveCategoryUp(const QUuid& id)
{
    for (int index = 0; index < m_draft.size(); ++index) {
        if (m_draft[index].id != id)
            continue;
        if (index >= 1) {
            m_draft.swapItemsAt(index, index - 1);
            rebuildCards();
        }
        return;
    }
}

// Remembers the id and opens the box without blocking: open() returns at once and the answer
// arrives later through the box's signals. The box deletes itself on closing, and the QPointer
// m_confirmation then becomes null by itself.
void QuickArrangementSettings::requestDelete(const QUuid& id)
{
    m_deleting = id;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("刪除這個類別與所有快速項目？"),
        QStringLiteral("刪除這個類別與所有快速項目？"), QMessageBox::NoButton, this);
    box->setInformativeText(QStringLiteral("儲存設定後生效，既有行程不會被刪除。"));
    QPushButton* remove = box->addButton(QStringLiteral("刪除類別"), QMessageBox::DestructiveRole);
    markDestructive(remove);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button == remove)
            confirmDelete();
        else
            declineDelete();
    });
    // Covers a box that is closed without a button click. One answer may reach declineDelete more
    // than once, which does no harm because a repeat finds no pending id to clear.
    connect(box, &QMessageBox::rejected, this, &QuickArrangementSettings::declineDelete);
    m_confirmation = box;
    box->open();
}

void QuickArrangementSettings::confirmDelete()
{
    if (!m_deleting)
        return;
    // The id is taken out before the box is closed, because closing a dialog can emit rejected,
    // and declineDelete would then clear m_deleting. Emptying it also makes a second confirmation
    // do nothing.
    const QUuid id = *std::exchange(m_deleting, std::nullopt);
    // Only the draft loses the category here; the store keeps it until the user saves.
    m_draft.removeIf([&id](const QuickCategory& category) { return category.id == id; });
    if (m_confirmation)
        m_confirmation->close();
    rebuildCards();
}

void QuickArrangementSettings::declineDelete()
{
    m_deleting.reset();
    if (m_confirmation)
        m_confirmation->close();
}

void QuickArrangementSettings::save()
{
    // Repeats the condition that disables the save button, because save is public and can be
    // called without it.
    if (!canSave())
        return;
    try {
        m_store.save(m_draft, QuickArrangements::Notify::preferencesChanged);
    } catch (const Error& error) {
        // A failed save leaves the sheet open with the draft as typed, so the user can correct it
        // and try again; refresh shows the message.
        m_error = error.description();
        refresh();
        return;
    }
    PraneDismiss(this)();
}

void QuickArrangementSettings::cancel() { PraneDismiss(this)(); }

// Builds the cards in draft order, so a card's place in m_cards equals its category's index, which
// addItem relies on. Texts come back from the draft and open sections from m_expanded; other
// widget state, such as the focus, is not restored.
void QuickArrangementSettings::rebuildCards()
{
    clearLayout(m_cards);
    for (int index = 0; index < m_draft.size(); ++index)
        m_cards->addWidget(buildCard(index));
    refresh();
}

QWidget* QuickArrangementSettings::buildCard(int index)
{
    const QuickCategory& category = m_draft[index];
    // Copied because category refers into m_draft, whose elements may move on a later change; the
    // handlers hold ids and indexes by value instead.
    const QUuid id = category.id;
    auto* card = new SketchCardFrame;
    card->setObjectName(id.toString(QUuid::WithoutBraces));
    card->setCard(PraneStyle::card(), 41, 16, true);
    auto* cardLayout = column(0);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    card->setLayout(cardLayout);

    auto* group = new DisclosureSection(cardLabel(category.name));
    // Open sections are remembered by id, not by index, so a category stays open when it moves up.
    group->setExpanded(m_expanded.contains(id));
    connect(group, &DisclosureSection::expandedChanged, this, [this, id](bool expanded) {
        if (expanded)
            m_expanded.insert(id);
        else
            m_expanded.remove(id);
    });
    cardLayout->addWidget(group);
    auto* content = group->contentLayout();
    content->setContentsMargins(0, 12, 0, 12);
    content->setSpacing(12);

    auto* name = field(category.name, QStringLiteral("類別名稱"));
    // textEdited fires for the user's typing only, not for text set by code. The section title
    // follows in place, without a rebuild.
    connect(name, &QLineEdit::textEdited, this, [this, index, group](const QString& text) {
        setName(index, text);
        group->setTitle(cardLabel(text));
    });
    content->addWidget(sketchField(name, sketchSeed(id.toString()), 8));

    for (int item = 0; item < category.items.size(); ++item) {
        auto* line = row();
        auto* itemField = field(category.items[item], QStringLiteral("項目名稱"));
        // addItem finds the field to focus by this name, so both must use the same pattern.
        itemField->setObjectName(QStringLiteral("item/%1").arg(item));
        connect(itemField, &QLineEdit::textEdited, this,
            [this, index, item](const QString& text) { setItem(index, item, text); });
        // The name field uses the seed from the id as it is and item 0 uses that seed plus 1, so
        // the fields of one card have different seeds.
        line->addWidget(sketchField(itemField, sketchSeed(id.toString()) + 1 + item, 8), 1);
        auto* up = quietButton({});
        up->setSymbol(QStringLiteral("arrow.up"));
        up->setAccessibleName(QStringLiteral("項目往前"));
        up->setToolTip(QStringLiteral("項目往前"));
        up->setEnabled(item > 0);
        connect(up, &PraneButton::clicked, this, [this, index, item] { moveItemUp(index, item); });
        line->addWidget(up);
        auto* remove = quietButton(QStringLiteral("刪除"));
        connect(remove, &PraneButton::clicked, this, [this, index, item] { removeItem(index, item); });
        line->addWidget(remove);
        content->addLayout(line);
    }

    auto* addItemButton = quietButton(QStringLiteral("＋ 新增項目"));
    // Computed once per build, which is enough because adding or removing an item rebuilds the
    // card.
    addItemButton->setEnabled(canAddItem(index));
    connect(addItemButton, &PraneButton::clicked, this, [this, index] { addItem(index); });
    content->addWidget(addItemButton, 0, Qt::AlignLeft);

    auto* footer = row();
    auto* moveUp = quietButton(QStringLiteral("類別往前"));
    connect(moveUp, &PraneButton::clicked, this, [this, id] { moveCategoryUp(id); });
    footer->addWidget(moveUp);
    auto* remove = quietButton(QStringLiteral("刪除此類別"));
    remove->setDestructive(true);
    connect(remove, &PraneButton::clicked, this, [this, id] { requestDelete(id); });
    footer->addWidget(remove);
    footer->addStretch(1);
    content->addLayout(footer);
    return card;
}

// Brings the buttons and the error line in step with the draft and the store. It must run after a
// change to the number of categories or to m_error.
void QuickArrangementSettings::refresh()
{
    m_addCategory->setEnabled(canAddCategory());
    const std::optional<QString> line = errorLine();
    m_errorText->setText(line.value_or(QString()));
    // Hidden when there is no error, so the empty line takes no room in the layout.
    m_errorText->setVisible(line.has_value());
    m_save->setEnabled(canSave());
}

}
