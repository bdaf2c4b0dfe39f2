/*
 * Builds the sheet's widgets once in the constructor and afterwards decides what they show, hide
 * and allow in one place, updateContent. A click that sends a command starts a coroutine on the
 * store and writes no result into the widgets; the store's changed signal brings the outcome back
 * through updateContent. Copying a code and typing in the field call updateContent themselves. The
 * store pointer may be null, or turn null while the sheet is open, so handlers test it and
 * updateContent falls back to empty values.
 */
#include "cloud/friends/FriendInvitesPage.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/PendingChangesPage.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/friends/FriendsRules.h"
#include "ui-kit/lists/KeyedRows.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace prane {

namespace {

    // Makes a container without margins whose contents can be shown or hidden as one. The widget
    // is the return value and its layout comes back through the reference; the widget has no
    // parent until the caller adds it to a layout.
    QWidget* block(QVBoxLayout*& layout)
    {
        auto* widget = new QWidget;
        layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(18);
        return widget;
    }

}

// Nothing may trigger updateContent before the last widget exists: it dereferences widgets from
// all over the sheet, and the field's textChanged handler is connected before the look-up button
// and the preview are built.
FriendInvitesPage::FriendInvitesPage(SharedSpace* space, QWidget* parent)
    : QScrollArea(parent)
    , m_space(space)
{
    PageScroll::setUp(this, PageScroll::Indicator::Always);
    setAutoFillBackground(true);
    PraneStyle::followTheme(this);

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->addWidget(new PraneText(QStringLiteral("加入好友"), PraneFont::size22(), PraneStyle::ink), 1);
    auto* done = new QPushButton(QStringLiteral("完成"));
    connect(done, &QPushButton::clicked, this, [this] { PraneDismiss { this }(); });
    header->addWidget(done, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    layout->addWidget(new PraneText(
        QStringLiteral("邀請對方，或接受對方的邀請。"), PraneFont::size16(), PraneStyle::secondaryInk));

    // One toggle serves both directions: it is read at the moment of the click, for creating an
    // invitation and for accepting one.
    m_shareSchedule = new QCheckBox(QStringLiteral("向這位好友分享今天／明天行程"));
    layout->addWidget(m_shareSchedule);
    layout->addWidget(new PraneText(QStringLiteral("只分享名稱、時間與狀態，不含私人事件、備註或位置。"),
        PraneFont::size12(), PraneStyle::ink));

    m_create = new PraneButton(ButtonLook::Primary, QStringLiteral("建立好友邀請碼"));
    m_create->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_create, &QAbstractButton::clicked, this, [this] {
        // The Boolean result is dropped. The store, not the page, is the context object, so the
        // completion does not depend on the sheet staying open.
        if (m_space)
            QCoro::connect(m_space->send(CollaborationWire::invite(m_shareSchedule->isChecked())),
                m_space.data(), [](bool) {});
    });
    layout->addWidget(m_create);

    QVBoxLayout* codeLayout = nullptr;
    m_codeBlock = block(codeLayout);
    m_code = new QLabel;
    // With QLabel's automatic format, a text that looks like markup would be rendered as rich text
    // instead of shown as it is.
    m_code->setTextFormat(Qt::PlainText);
    m_code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_code->setWordWrap(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    m_code->setFont(mono);
    codeLayout->addWidget(m_code);
    m_share = new QPushButton(QStringLiteral("分享邀請碼"));
    connect(m_share, &QPushButton::clicked, this, [this] {
        if (!m_space)
            return;
        m_copiedCode = m_space->invitationCode();
        QGuiApplication::clipboard()->setText(m_copiedCode);
        updateContent();
    });
    codeLayout->addWidget(m_share, 0, Qt::AlignLeft);
    m_copied = new PraneText(QStringLiteral("已複製邀請碼，可以貼給對方了。"), PraneFont::size12(), PraneStyle::accentText);
    m_copied->setAccessibleName(m_copied->text());
    codeLayout->addWidget(m_copied);
    codeLayout->addWidget(
        new PraneText(QStringLiteral("有效 24 小時，只能使用一次。"), PraneFont::size12(), PraneStyle::ink));
    layout->addWidget(m_codeBlock);

    QVBoxLayout* rowsLayout = nullptr;
    layout->addWidget(block(rowsLayout));
    m_rowsLayout = rowsLayout;
    m_rows = std::make_unique<KeyedRows>(m_rowsLayout);

    // The kit's dashed divider, as between the other sheets' parts.
    layout->addWidget(new TicketPerforation);
    layout->addWidget(new PraneText(QStringLiteral("接受邀請"), PraneFont::size17(), PraneStyle::ink));

    m_field = new QLineEdit;
    m_field->setPlaceholderText(QStringLiteral("貼上對方的完整邀請碼"));
    // A shown preview always belongs to the code in the field.
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        if (m_space)
            m_space->clearPreview();
        updateContent();
    });
    layout->addWidget(m_field);

    m_lookUp = new PraneButton(ButtonLook::Quiet, QStringLiteral("查看邀請"));
    m_lookUp->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_lookUp, &QAbstractButton::clicked, this, [this] {
        if (m_space)
            QCoro::connect(m_space->resolveInvitation(m_field->text()), m_space.data(), [] {});
    });
    layout->addWidget(m_lookUp);

    QVBoxLayout* previewLayout = nullptr;
    m_previewBlock = block(previewLayout);
    m_preview = new PraneText(QString(), PraneFont::size16(), PraneStyle::ink);
    previewLayout->addWidget(m_preview);
    m_accept = new PraneButton(ButtonLook::Primary, QStringLiteral("接受好友邀請"));
    m_accept->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_accept, &QAbstractButton::clicked, this, [this] {
        if (!m_space)
            return;
        // Here the page is the context object, because the callback closes it: if the page is
        // destroyed first, the callback is not run. An acceptance that fails leaves the sheet open
        // with its fields intact.
        QCoro::connect(m_space->acceptInvitation(m_shareSchedule->isChecked()), this, [this](bool accepted) {
            if (accepted)
                PraneDismiss { this }();
        });
    });
    previewLayout->addWidget(m_accept);
    m_notNow = new QPushButton(QStringLiteral("暫不加入"));
    m_notNow->setFlat(true);
    connect(m_notNow, &QPushButton::clicked, this, [this] {
        // Clearing a field that is already empty emits no textChanged, so the preview is dropped
        // here explicitly. With text in the field, the textChanged handler clears it a second
        // time, which changes nothing.
        if (m_space)
            m_space->clearPreview();
        m_field->clear();
    });
    previewLayout->addWidget(m_notNow, 0, Qt::AlignLeft);
    layout->addWidget(m_previewBlock);

    m_message = new PraneText(QString(), PraneFont::size12(), PraneStyle::secondaryInk);
    layout->addWidget(m_message);

    auto* pending = new QWidget;
    m_pendingLayout = new QVBoxLayout(pending);
    m_pendingLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pending);
    layout->addStretch(1);
    // The scroll area owns the column from here on, and through it the widgets laid out above.
    setWidget(column);

    if (space)
        connect(space, &SharedSpace::changed, this, &FriendInvitesPage::updateContent);
    updateContent();
}

// Defined here because the header only forward-declares KeyedRows, and unique_ptr needs the
// complete type to delete it. The rows object goes while its layout still exists; the child
// widgets are deleted later, by the base class destructor.
FriendInvitesPage::~FriendInvitesPage() { m_rows.reset(); }

void FriendInvitesPage::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Once per presentation: the sheet builds a new page each time it opens.
    if (m_refreshed || !m_space)
        return;
    // Set before the request starts, so a further show event, such as the window being restored,
    // starts no second reload while the first is running.
    m_refreshed = true;
    QCoro::connect(m_space->refresh(), this, [] {});
}

// Collects the buttons from the layout on each call, so the list follows the rows now shown, top
// to bottom. It relies on a row holding a single button, since findChild returns the first match.
QList<QPushButton*> FriendInvitesPage::revokeButtons() const
{
    QList<QPushButton*> result;
    for (int index = 0; index < m_rowsLayout->count(); ++index) {
        if (QWidget* row = m_rowsLayout->itemAt(index)->widget())
            result.append(row->findChild<QPushButton*>());
    }
    return result;
}

void FriendInvitesPage::updateContent()
{
    // A button this update disables or hides hands the focus on down the chain, where "撤銷" may
    // come next: the focus goes to the code field instead, never to a destructive button by itself.
    const QPointer<QWidget> focusBefore = QApplication::focusWidget();
    // Focus in another window or outside this page is left where it is. The QPointer turns null if
    // the focused widget is destroyed during the update.
    const bool focusInside = focusBefore && isAncestorOf(focusBefore);
    const bool ready = m_space && m_space->ready();
    const bool busy = m_space && m_space->busy();
    const bool pending = m_space && m_space->pending().has_value();
    const AccountJSON snapshot = m_space ? m_space->snapshot() : AccountJSON();
    const QString code = m_space ? m_space->invitationCode() : QString();
    const QString previewName = m_space ? m_space->previewName() : QString();

    m_create->setEnabled(FriendsRules::canCreate(ready, snapshot, busy, pending));
    m_code->setText(code);
    m_codeBlock->setVisible(!code.isEmpty());
    // After code A is copied the line shows; once the store holds code B the two differ and it
    // hides. The empty test is needed because m_copiedCode starts empty and would equal a missing
    // code.
    m_copied->setVisible(!code.isEmpty() && code == m_copiedCode);

    QList<KeyedRows::Row> rows;
    const QList<FriendItem> invitations = FriendsRules::invitations(snapshot);
    const QStringList keys = FriendsRules::keys(invitations);
    for (int index = 0; index < invitations.size(); ++index) {
        rows.append(
            KeyedRows::row<FriendItem>(keys[index], invitations[index], [this](const FriendItem& item) {
                auto* row = new QWidget;
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(
                    new PraneText(QStringLiteral("尚未使用的邀請"), PraneFont::size12(), PraneStyle::ink), 1);
                auto* revoke = new QPushButton(QStringLiteral("撤銷"));
                revoke->setFlat(true);
                // The item is captured by value, because the click comes long after the local list
                // of invitations is gone.
                connect(revoke, &QPushButton::clicked, this, [this, item] {
                    if (m_space)
                        QCoro::connect(m_space->send(CollaborationWire::revokeInvite(item.value)),
                            m_space.data(), [](bool) {});
                });
                layout->addWidget(revoke);
                return row;
            }));
    }
    m_rows->setRows(rows);

    m_lookUp->setEnabled(FriendsRules::canLookUp(busy, m_field->text(), pending));
    m_previewBlock->setVisible(!previewName.isEmpty());
    m_preview->setText(FriendsRules::previewText(previewName));
    m_accept->setEnabled(FriendsRules::canAccept(busy, pending, ready));
    // While a command is pending its panel shows the store's message: once is enough.
    m_message->setText(m_space && !pending ? m_space->message() : QString());

    // The panel is built when a command becomes pending and kept through later updates while it
    // stays pending, so those updates do not reset it.
    if (pending && !m_pendingPanel) {
        m_pendingPanel = makePendingPanel();
        m_pendingLayout->addWidget(m_pendingPanel);
    } else if (!pending && m_pendingPanel) {
        m_pendingPanel->hide();
        // Deletion is deferred because this update may have been set off from within the panel
        // itself. The null pointer lets the next pending command build a new one.
        m_pendingPanel->deleteLater();
        m_pendingPanel = nullptr;
    }
    // Checked last, since the enabling, hiding and row changes above can all move the focus.
    if (focusInside && QApplication::focusWidget() != focusBefore)
        m_field->setFocus(Qt::OtherFocusReason);
}

QWidget* FriendInvitesPage::makePendingPanel() { return new PendingChangesContent(m_space); }

}
