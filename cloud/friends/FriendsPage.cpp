/*
 * Shows the friends from the store's snapshot as cards and opens a profile sheet for one of them.
 * A new snapshot first updates or closes the open sheet through followSnapshot, then the cards
 * through updateContent. The two modals are nested: the invitation sheet wraps the page's content,
 * and the friend sheet wraps the invitation sheet. Arranging with a friend takes two steps: the
 * sheet parks the friend's id in m_pendingFriend and closes, then the dismiss callback hands the
 * id to the host. Removing a friend passes through a confirmation box to leave(), which sends a
 * command and leaves the cards to a later snapshot.
 */
#include "cloud/friends/FriendsPage.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/friends/FriendInvitesPage.h"
#include "cloud/friends/FriendScheduleView.h"
#include "cloud/friends/FriendsRules.h"
#include "cloud/profile/AvatarImage.h"
#include "ui-kit/lists/KeyedRows.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PageScroll.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SymbolImage.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace prane {

namespace {

    // Draws at double resolution for sharp edges on dense screens: for 32 by 44 the pixmap has 64
    // by 88 pixels, and the ratio of 2 lets the painter keep working in 32 by 44 units.
    QIcon symbolIcon(const QString& name, int width, int height)
    {
        QPixmap pixmap(width * 2, height * 2);
        pixmap.setDevicePixelRatio(2);
        // A new QPixmap has undefined contents, so it is cleared before the symbol is painted.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        SymbolImage::paint(painter, QRectF(0, 0, width, height), name, 20, PraneStyle::ink());
        return QIcon(pixmap);
    }

    // One friend's profile sheet: name, introduction, shared schedule and "邀請一起安排". Follows a
    // new entry for the same friend in place.
    class FriendProfileSheet : public QScrollArea {
    public:
        // The space must not be null, since the user's id is read from its snapshot directly. The
        // member initializer for m_space has to come first, because services() reads it while the
        // body builds the avatar and the schedule.
        FriendProfileSheet(SharedSpace* space, const FriendItem& item, std::function<void()> done,
            std::function<void(const QString&)> arrange)
            : m_space(space)
        {
            PageScroll::setUp(this, PageScroll::Indicator::Always);
            setAutoFillBackground(true);
            PraneStyle::followTheme(this);
            auto* column = new QWidget;
            column->setAutoFillBackground(false);
            m_layout = new QVBoxLayout(column);
            m_layout->setContentsMargins(24, 24, 24, 24);
            m_layout->setSpacing(18);

            auto* header = new QHBoxLayout;
            header->addWidget(
                new PraneText(QStringLiteral("好友資料"), PraneFont::size22(), PraneStyle::ink), 1);
            auto* doneButton = new QPushButton(QStringLiteral("完成"));
            connect(doneButton, &QPushButton::clicked, this, std::move(done));
            header->addWidget(doneButton, 0, Qt::AlignVCenter);
            m_layout->addLayout(header);

            const FriendsRules::FriendTexts texts = FriendsRules::friendTexts(item.value);
            m_avatar = new AvatarImage(services(), texts.peerID, texts.name);
            m_layout->addWidget(m_avatar);
            m_name = new PraneText(texts.name, PraneFont::size22(), PraneStyle::ink);
            m_layout->addWidget(m_name);
            m_bio = new PraneText(texts.sheetBio, PraneFont::size16(), PraneStyle::secondaryInk);
            m_layout->addWidget(m_bio);
            m_schedule = new FriendScheduleView(services(), item.id(),
                CollaborationWire::userID(space->snapshot()).value_or(QString()), texts.name);
            m_layout->addWidget(m_schedule);
            auto* invite = new PraneButton(ButtonLook::Primary, QStringLiteral("邀請一起安排"));
            // The id is read at the click, not captured, so it is the one last set by setItem.
            connect(invite, &QAbstractButton::clicked, this,
                [this, arrange = std::move(arrange)] { arrange(m_id); });
            m_layout->addWidget(invite);
            m_layout->addStretch();
            m_id = item.id();
            setWidget(column);
        }

        // Changes the texts in place, which keeps the schedule view and its running cycle. That
        // view holds on to the friendship id it was constructed with, so the item must belong to
        // the same friend.
        void setItem(const FriendItem& item)
        {
            const FriendsRules::FriendTexts texts = FriendsRules::friendTexts(item.value);
            m_id = item.id();
            m_name->setText(texts.name);
            m_bio->setText(texts.sheetBio);
            m_schedule->setName(texts.name);
            // The avatar is rebuilt only when the id or the name differs; a snapshot that changes
            // just the introduction leaves the picture in place.
            if (m_avatar->userID() != texts.peerID || m_avatar->name() != texts.name) {
                auto* avatar = new AvatarImage(services(), texts.peerID, texts.name);
                m_layout->replaceWidget(m_avatar, avatar);
                delete m_avatar;
                m_avatar = avatar;
            }
        }

        QSize sizeHint() const override { return { 420, 380 }; }

    private:
        // Null once the store is gone. The schedule view accepts that: it then runs no cycle and
        // keeps its save button disabled.
        ProfileServices* services() const { return m_space ? m_space->profileServices() : nullptr; }

        QPointer<SharedSpace> m_space;
        QVBoxLayout* m_layout;
        FriendScheduleView* m_schedule;
        AvatarImage* m_avatar;
        PraneText* m_name;
        PraneText* m_bio;
        QString m_id;
    };

}

FriendsPage::FriendsPage(SharedSpace* space, Arrange arrange, QWidget* parent)
    : QWidget(parent)
    , m_space(space)
    , m_arrange(std::move(arrange))
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(18);

    m_addFriend = new PraneButton(ButtonLook::Primary, QStringLiteral("加入好友"));
    m_addFriend->setSymbol(QStringLiteral("person.badge.plus"));
    m_addFriend->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // m_inviteSheet is created further down; the lambda reads the member at the click, when it is
    // set.
    connect(m_addFriend, &QAbstractButton::clicked, this, [this] { m_inviteSheet->setPresented(true); });
    column->addWidget(m_addFriend);
    column->addWidget(new PraneText(
        QStringLiteral("成為好友後可邀請一起安排。私人行程預設不分享，可為每位好友設定可見範圍。"),
        PraneFont::size16(), PraneStyle::secondaryInk));

    m_message = new PraneText(QString(), PraneFont::size12(), PraneStyle::ink);
    column->addWidget(m_message);
    m_refresh = new QPushButton(QStringLiteral("重新整理"));
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (m_space)
            QCoro::connect(m_space->refresh(), m_space.data(), [] {});
    });
    column->addWidget(m_refresh, 0, Qt::AlignLeft);

    m_empty = new QWidget;
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(10);
    empty->addWidget(
        new PraneText(QStringLiteral("一起安排，從加入好友開始。"), PraneFont::iansui(16), PraneStyle::ink));
    empty->addWidget(new PraneText(
        QStringLiteral("分享邀請碼，或貼上對方的邀請碼。"), PraneFont::iansui(11), PraneStyle::secondaryInk));
    column->addWidget(m_empty);

    auto* cards = new QWidget;
    m_cardsLayout = new QVBoxLayout(cards);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(18);
    m_cards = std::make_unique<KeyedRows>(m_cardsLayout);
    column->addWidget(cards);
    column->addStretch(1);

    // The lambda holds a copy of the QPointer, so a sheet built after the store is gone receives
    // null, which FriendInvitesPage handles.
    m_inviteSheet
        = new BottomModal(content, [space = m_space]() -> QWidget* { return new FriendInvitesPage(space); });
    m_friendSheet = std::make_unique<BottomModalItem<FriendItem, QString>>(m_inviteSheet,
        BottomModalItem<FriendItem, QString>::Callbacks {
            [](const FriendItem& item) { return item.id(); },
            [this](const FriendItem& item) { return makeSheet(item); },
            [](QWidget* sheet, const FriendItem& item) {
                // The cast holds because makeSheet is the one builder given here and returns this
                // class. A qobject_cast is no option, as FriendProfileSheet has no Q_OBJECT macro.
                static_cast<FriendProfileSheet*>(sheet)->setItem(item);
            },
            {},
        });
    // Runs after the sheet has closed, whatever closed it: only a parked friend reaches the host.
    m_friendSheet->modal()->setOnDismiss([this] {
        // The id is taken out before the host is called, so it is delivered once: arranging with a
        // friend passes the id on, and a later plain close finds nothing parked.
        if (const std::optional<QString> friendID = std::exchange(m_pendingFriend, std::nullopt)) {
            if (m_arrange)
                m_arrange(*friendID);
        }
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_friendSheet->modal());

    if (space) {
        // Of the store's signals, this one also updates the open sheet, since its entry comes from
        // the snapshot; a change of readiness or message touches the page alone.
        connect(space, &SharedSpace::snapshotChanged, this, [this] {
            followSnapshot();
            updateContent();
        });
        connect(space, &SharedSpace::readyChanged, this, &FriendsPage::updateContent);
        connect(space, &SharedSpace::messageChanged, this, &FriendsPage::updateContent);
        // Cards and the open sheet belong to the store: they go with it, so that nothing left
        // on screen acts on a store that is gone.
        connect(space, &QObject::destroyed, this, [this] {
            // Qt clears QPointers before it emits destroyed, so m_space is already null here and
            // updateContent falls back to an empty list.
            m_friendSheet->setItem(std::nullopt);
            updateContent();
        });
    }
    updateContent();
}

// Both helpers are released while the page's child widgets still exist; the base class destructor
// deletes those afterwards.
FriendsPage::~FriendsPage()
{
    m_cards.reset();
    m_friendSheet.reset();
}

BottomModal* FriendsPage::friendSheet() const { return m_friendSheet->modal(); }

const std::optional<FriendItem>& FriendsPage::openFriend() const { return m_friendSheet->item(); }

// Reads the cards from the layout in display order and skips layout items that hold no widget.
QList<QWidget*> FriendsPage::cards() const
{
    QList<QWidget*> result;
    for (int index = 0; index < m_cardsLayout->count(); ++index) {
        if (QWidget* widget = m_cardsLayout->itemAt(index)->widget())
            result.append(widget);
    }
    return result;
}

void FriendsPage::updateContent()
{
    const bool ready = m_space && m_space->ready();
    const AccountJSON snapshot = m_space ? m_space->snapshot() : AccountJSON();
    const QList<FriendItem> items = FriendsRules::friends(snapshot);
    // One value decides between the message with its refresh button and the empty hint, so the two
    // never show together. Without a store, ready is false and the list is empty.
    const FriendsRules::Notice notice = FriendsRules::notice(ready, !items.isEmpty());
    m_message->setText(m_space ? m_space->message() : QString());
    m_message->setVisible(notice == FriendsRules::Notice::notReady);
    m_refresh->setVisible(notice == FriendsRules::Notice::notReady);
    m_empty->setVisible(notice == FriendsRules::Notice::empty);

    // The keys run parallel to the items: the key at an index names the friend at the same index.
    const QStringList keys = FriendsRules::keys(items);
    QList<KeyedRows::Row> rows;
    for (int index = 0; index < items.size(); ++index) {
        rows.append(KeyedRows::row<FriendItem>(
            keys[index], items[index], [this](const FriendItem& item) { return makeCard(item); }));
    }
    m_cards->setRows(rows);
}

void FriendsPage::followSnapshot()
{
    // A copy, because the entry is read for reselecting in the same statement that replaces the
    // sheet's item.
    const std::optional<FriendItem> open = m_friendSheet->item();
    if (!open)
        return;
    // A friend no longer listed closes the sheet without reaching the host.
    m_friendSheet->setItem(FriendsRules::reselect(*open, m_space ? m_space->snapshot() : AccountJSON()));
}

QWidget* FriendsPage::makeCard(const FriendItem& item)
{
    const FriendsRules::FriendTexts texts = FriendsRules::friendTexts(item.value);
    auto* card = new SketchCardFrame;
    card->setCard(PraneStyle::cardFill(), 51, 16, true);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);

    auto* open = new PlainButton;
    auto* label = new QHBoxLayout(open);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(12);
    label->addWidget(
        new AvatarImage(m_space ? m_space->profileServices() : nullptr, texts.peerID, texts.name), 0,
        Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(5);
    lines->addWidget(new PraneText(texts.name, PraneFont::iansui(14), PraneStyle::ink));
    auto* second = new PraneText(texts.cardLine, PraneFont::size12(), PraneStyle::secondaryInk);
    second->setMaxLines(2);
    lines->addWidget(second);
    label->addLayout(lines, 1);
    open->makeChildrenTransparent();
    open->setMinimumHeight(55);
    open->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The button has no text of its own, only child labels, so assistive tools get the friend's
    // name here.
    open->setAccessibleName(texts.name);
    connect(open, &QAbstractButton::clicked, this, [this, item] { showFriend(item); });
    row->addWidget(open, 1);

    auto* more = new QToolButton;
    more->setAutoRaise(true);
    more->setFixedSize(32, 44);
    more->setIcon(symbolIcon(QStringLiteral("ellipsis"), 32, 44));
    more->setIconSize(QSize(32, 44));
    more->setPopupMode(QToolButton::InstantPopup);
    // Qt draws a small arrow on a tool button with a menu; this rule removes it, leaving just the
    // ellipsis.
    more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    // setMenu does not take ownership, so the button is made the menu's parent and the two go
    // together with the card.
    auto* menu = new QMenu(more);
    QAction* leave = menu->addAction(QStringLiteral("解除好友"));
    connect(leave, &QAction::triggered, this, [this, item] { askToLeave(item); });
    more->setMenu(menu);
    row->addWidget(more, 0, Qt::AlignVCenter);
    return card;
}

QWidget* FriendsPage::makeSheet(const FriendItem& item)
{
    return new FriendProfileSheet(
        m_space, item, [this] { m_friendSheet->setItem(std::nullopt); },
        [this](const QString& friendID) {
            // The id must be parked before the sheet is told to close, because the dismiss
            // callback looks for it when the closing ends.
            m_pendingFriend = friendID;
            m_friendSheet->setItem(std::nullopt);
        });
}

// A click does nothing without a store, which keeps a null space away from the sheet's
// constructor.
void FriendsPage::showFriend(const FriendItem& item)
{
    if (m_space)
        m_friendSheet->setItem(item);
}

void FriendsPage::askToLeave(const FriendItem& item)
{
    // A second request is ignored while a confirmation is open, so two boxes cannot ask at once.
    if (m_confirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("解除好友？"),
        QStringLiteral("解除好友？"), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("雙方的共用內容會移除，私人行程保留。"));
    QPushButton* confirm = box->addButton(QStringLiteral("解除好友"), QMessageBox::DestructiveRole);
    QPushButton* keep = box->addButton(QStringLiteral("保留好友"), QMessageBox::RejectRole);
    // Pressing Enter straight away keeps the friend; removal needs a deliberate choice of the
    // other button.
    box->setDefaultButton(keep);
    // Escape and the window's close count as keeping the friend.
    box->setEscapeButton(keep);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The clicked button is compared because the result code of a box with custom buttons has no
    // defined meaning. The item is a copy, so the answer applies to the friend the box was opened
    // for, even if the cards changed meanwhile.
    connect(box, &QMessageBox::finished, this, [this, box, confirm, item] {
        if (box->clickedButton() == confirm)
            leave(item);
    });
    m_confirmation = box;
    // Unlike exec(), open() returns at once and runs no nested event loop; the answer arrives in
    // the finished handler above.
    box->open();
}

// Changes nothing on the page itself: if the command fails, the card simply stays.
void FriendsPage::leave(const FriendItem& item)
{
    if (!m_space)
        return;
    // The store runs the command to its end, also when the page is gone.
    QCoro::connect(m_space->send(CollaborationWire::leaveFriend(item.value)), m_space.data(), [](bool) {});
}

}
