/*
 * Shows the own profile as rows that are built once and then kept up to date. The constructor
 * makes the card, the pending row and the status line with its button; refresh() brings them in
 * line with the space, and each changed signal runs it again. ProfileRules decides texts and
 * visibility from the snapshot and the ready and pending flags. The space may be null or go away
 * during the widget's life, so calls on it are guarded and an empty snapshot takes its place.
 */
#include "cloud/collaboration/MyProfileSection.h"

#include "cloud/collaboration/PendingChangesPage.h"
#include "cloud/collaboration/ProfileEditor.h"
#include "cloud/collaboration/ProfileRules.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/profile/AvatarImage.h"
#include "ui-kit/chrome/PraneSettingsRow.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include <QBoxLayout>
#include <QPushButton>

namespace prane {

using namespace TimelineWidgets;

MyProfileSection::MyProfileSection(SharedSpace* space, PageFactory pendingPage, QWidget* parent)
    : QWidget(parent)
    , m_space(space)
{
    auto* layout = column(12);
    setLayout(layout);

    const ProfileRules::Card texts = ProfileRules::card(m_space ? m_space->snapshot() : AccountJSON());
    m_card = new PlainButton;
    m_card->setCursor(Qt::PointingHandCursor);
    m_card->setAccessibleName(QStringLiteral("我的個人檔案"));
    m_card->setBackground([](QPainter& painter, const QRectF& bounds) {
        paintSketchCard(painter, bounds, withOpacity(PraneStyle::cardFill(), 0.5), 96, 12, true);
    });
    auto* cardRow = row(14);
    cardRow->setContentsMargins(0, 20, 0, 20);
    m_avatar
        = new AvatarImage(m_space ? m_space->profileServices() : nullptr, texts.userID, texts.avatarName);
    cardRow->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto* lines = column(5);
    m_title = text(texts.title, PraneFont::iansui(17), PraneStyle::ink);
    m_subtitle = text(texts.subtitle, PraneFont::size12(), PraneStyle::secondaryInk);
    lines->addWidget(m_title);
    lines->addWidget(m_subtitle);
    cardRow->addLayout(lines, 1);
    cardRow->addWidget(
        new SymbolGlyph(QStringLiteral("chevron.right"), 12, PraneStyle::ink), 0, Qt::AlignVCenter);
    m_card->setLayout(cardRow);
    m_card->makeChildrenTransparent();
    // The sheet factories can run long after this constructor, so they capture a QPointer: once
    // the space is destroyed they see null and not a dangling address.
    QPointer<SharedSpace> target = m_space;
    // Each sheet is presented from the row that opens it.
    m_editorSheet = new BottomModal(m_card, [target] { return new ProfileEditor(target); });
    // The sheet is the context object, so the connection ends with it.
    connect(m_card, &PlainButton::clicked, m_editorSheet, [this] { m_editorSheet->setPresented(true); });
    layout->addWidget(m_editorSheet);

    // The callback reads m_pendingSheet through `this` when the row is used, so it may name the
    // member before it is assigned. The order cannot be turned round, since the sheet takes the
    // row as a constructor argument.
    m_pendingRow
        = new PraneSettingsRow(QStringLiteral("共用變更待確認"), QStringLiteral("重試或查看未接受的操作"),
            QStringLiteral("arrow.clockwise"), [this] { m_pendingSheet->setPresented(true); });
    // An empty factory tests false and selects the default page.
    m_pendingSheet = new BottomModal(m_pendingRow, [target, pendingPage]() -> QWidget* {
        return pendingPage ? pendingPage(target) : new PendingChangesPage(target);
    });
    // The layout holds the modal built on the row and not the row itself, which is why refresh()
    // shows and hides m_pendingSheet to switch the row.
    layout->addWidget(m_pendingSheet);

    m_status = text({}, PraneFont::size12(), PraneStyle::secondaryInk);
    m_status->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_status);
    auto* refreshButton = new QPushButton(QStringLiteral("重新整理"));
    refreshButton->setCursor(Qt::PointingHandCursor);
    // Starts the reload without waiting for it; the rows follow when the space emits changed, not
    // when this handler returns.
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        if (m_space)
            m_space->refresh();
    });
    m_refresh = refreshButton;
    layout->addWidget(m_refresh, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    if (m_space)
        connect(m_space, &SharedSpace::changed, this, &MyProfileSection::refresh);
    // Has to come after the widgets are made: refresh() uses the avatar, the labels, the card and
    // the pending sheet without a null test.
    refresh();
}

void MyProfileSection::refresh()
{
    const bool ready = m_space && m_space->ready();
    const bool pending = m_space && m_space->pending().has_value();
    const ProfileRules::SectionState state = ProfileRules::sectionState(ready, pending);
    const ProfileRules::Card texts = ProfileRules::card(m_space ? m_space->snapshot() : AccountJSON());
    if (m_avatar->name() != texts.avatarName) {
        // The avatar draws its name's first character: a new name takes a new avatar.
        auto* avatar
            = new AvatarImage(m_space ? m_space->profileServices() : nullptr, texts.userID, texts.avatarName);
        // replaceWidget() hands back the old layout item, which the caller must delete. That
        // leaves the old avatar itself alive as a child of the card, so it is hidden at once and
        // destroyed later by the event loop.
        delete m_card->layout()->replaceWidget(m_avatar, avatar);
        m_avatar->hide();
        m_avatar->deleteLater();
        m_avatar = avatar;
        // The call in the constructor ran before this avatar existed, so the card's children are
        // treated again.
        m_card->makeChildrenTransparent();
    } else {
        // With the name unchanged the widget stays, and the identifier is still passed on because
        // it can change by itself.
        m_avatar->setUserID(texts.userID);
    }
    m_title->setText(texts.title);
    m_subtitle->setText(texts.subtitle);
    m_card->setEnabled(state.cardEnabled);
    // The row's sheet stays up when the row goes: it lies over the window, not in the row.
    m_pendingSheet->setVisible(state.pendingRow);
    m_status->setText(m_space ? m_space->message() : QString());
    m_status->setVisible(state.statusShown);
    m_refresh->setVisible(state.statusShown);
}

}
