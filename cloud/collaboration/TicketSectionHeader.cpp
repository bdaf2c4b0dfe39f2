/*
 * Picks one content for the section in the constructor and keeps it in step with the shared space.
 * Home gets the weather ticket and a signed-out section gets fixed texts, both without listening
 * to the space. Otherwise the space's snapshot and ready signals lead to update(), which derives
 * the texts again through the static functions and writes them into the ticket or the profile
 * card. Those functions read no widget, so the same snapshot gives the same texts at construction
 * and at each later update.
 */
#include "cloud/collaboration/TicketSectionHeader.h"

#include "account/AccountClientError.h"
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/ProfileEditor.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/SharedTimelineProjection.h"
#include "cloud/profile/AvatarImage.h"
#include "cloud/profile/ProfileServices.h"
#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SectionTicket.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace prane {

// The me card's label: avatar, the three lines and "編輯" with its arrow, in the section's tint.
class TicketSectionHeader::ProfileCardContent : public QWidget {
public:
    // Lays the card out with an empty title and an avatar for no user; both stay blank until the
    // first setCard(), which the header's constructor reaches through update().
    ProfileCardContent(PraneSection section, ProfileServices* service, QWidget* parent)
        : QWidget(parent)
        , m_service(service)
    {
        const auto tint = [section] { return Sections::tint(section); };
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(20, 20, 20, 20);
        m_row->setSpacing(14);
        m_avatar = new AvatarImage(service, QString(), QString(), this);
        m_row->addWidget(m_avatar, 0, Qt::AlignVCenter);

        auto* lines = new QVBoxLayout;
        lines->setSpacing(8);
        QFont caption = PraneFont::size12();
        caption.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        lines->addWidget(new PraneText(QStringLiteral("自己 · PROFILE"), caption, tint, this));
        m_title = new PraneText(QString(), PraneFont::size22(), tint, this);
        lines->addWidget(m_title);
        lines->addWidget(new PraneText(QStringLiteral("個人檔案與偏好"), PraneFont::size12(), tint, this));
        m_row->addLayout(lines, 1);

        auto* edit = new QHBoxLayout;
        edit->setSpacing(4);
        auto* label = new PraneText(QStringLiteral("編輯"), PraneFont::size15(), tint, this);
        label->setWrap(false);
        edit->addWidget(label, 0, Qt::AlignVCenter);
        edit->addWidget(
            new SymbolGlyph(QStringLiteral("arrow.up.right"), 15, tint, this), 0, Qt::AlignVCenter);
        m_row->addLayout(edit);
        setMinimumHeight(148);
    }

    void setCard(const ProfileCard& card)
    {
        // The avatar is replaced when its user or name differs and otherwise left alone, so a
        // snapshot that changes something else doesn't build a new one. The title is set each
        // time.
        if (m_avatar->userID() != card.userID || m_avatar->name() != card.avatarName) {
            auto* avatar = new AvatarImage(m_service, card.userID, card.avatarName, this);
            m_row->replaceWidget(m_avatar, avatar);
            delete m_avatar;
            m_avatar = avatar;
        }
        m_title->setText(card.title);
    }

    AvatarImage* avatar() const { return m_avatar; }
    PraneText* title() const { return m_title; }

private:
    QPointer<ProfileServices> m_service;
    QHBoxLayout* m_row;
    AvatarImage* m_avatar;
    PraneText* m_title;
};

TicketSectionHeader::TicketSectionHeader(
    PraneSection section, int activeCount, SharedSpace* space, QWidget* parent)
    : QWidget(parent)
    , m_section(section)
    , m_activeCount(activeCount)
    , m_space(space)
    , m_now([] { return Date::now(); })
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 16);
    // Home returns before the connections below, so its ticket gets nothing from update(). The
    // loader holds a guarded pointer: it may be called after the space is gone, and loadWeather()
    // then fails with loginRequired. The same happens when there was no space to begin with.
    if (section == PraneSection::Home) {
        m_environment
            = new EnvironmentTicket([space = QPointer<SharedSpace>(space)](double latitude,
                                        double longitude) { return loadWeather(space, latitude, longitude); },
                nullptr, this);
        layout->addWidget(m_environment);
        return;
    }
    if (!space) {
        // Dereferencing is valid here: home is the one section without signed-out texts, and it
        // has returned above.
        const Texts texts = *signedOutTexts(section, activeCount);
        m_ticket = new SectionTicket(section, texts.title, texts.subtitle, texts.detail, this);
        layout->addWidget(m_ticket);
        return;
    }
    if (section == PraneSection::Me) {
        layout->addWidget(makeProfileCard());
    } else {
        const Texts texts = connectedTexts(section, activeCount, space->snapshot(), m_now());
        m_ticket = new SectionTicket(section, texts.title, texts.subtitle, texts.detail, this);
        layout->addWidget(m_ticket);
    }
    connect(space, &SharedSpace::snapshotChanged, this, &TicketSectionHeader::update);
    // Readiness can change while the snapshot stays the same, as in an outage, and the profile
    // card's enabled state depends on it.
    connect(space, &SharedSpace::readyChanged, this, &TicketSectionHeader::update);
    // Fills the profile card, which was built blank.
    update();
}

TicketSectionHeader::~TicketSectionHeader() = default;

// Returns the sheet, not the button: the sheet is built around the card button and is what goes
// into the header's layout. It needs m_space, so the constructor calls it after the test for a
// missing space.
QWidget* TicketSectionHeader::makeProfileCard()
{
    auto* button = new PlainButton;
    m_cardContent = new ProfileCardContent(m_section, m_space->profileServices(), button);
    auto* layout = new QVBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_cardContent);
    button->makeChildrenTransparent();
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    const PraneSection section = m_section;
    button->setBackground([section](QPainter& painter, const QRectF& bounds) {
        paintSketchCard(painter, bounds, Sections::wash(section), 3, 16, true);
    });
    m_card = button;

    m_profileSheet
        = new BottomModal(button, [space = m_space]() -> QWidget* { return new ProfileEditor(space); });
    connect(button, &QAbstractButton::clicked, this, [this] { m_profileSheet->setPresented(true); });
    return m_profileSheet;
}

// Brings whichever content was built up to date. Once the space is destroyed it returns early,
// leaving the last texts in place; for home neither branch applies.
void TicketSectionHeader::update()
{
    if (!m_space)
        return;
    if (m_card) {
        // The card can't be opened while the store isn't ready, but its name and avatar still
        // follow the snapshot, which stays filled through an outage.
        m_card->setEnabled(m_space->ready());
        const ProfileCard card = profileCard(m_space->snapshot());
        m_cardContent->setCard(card);
        m_card->setAccessibleName(card.title);
        return;
    }
    if (m_ticket) {
        const Texts texts = connectedTexts(m_section, m_activeCount, m_space->snapshot(), m_now());
        m_ticket->setTitle(texts.title);
        m_ticket->setSubtitle(texts.subtitle);
        m_ticket->setDetail(texts.detail);
    }
}

// The events ticket counts the personal items alone, since no snapshot exists to add to them. The
// me section leaves the switch and takes the return at the end.
std::optional<TicketSectionHeader::Texts> TicketSectionHeader::signedOutTexts(
    PraneSection section, int activeCount)
{
    switch (section) {
    case PraneSection::Home:
        return std::nullopt;
    case PraneSection::Events:
        return Texts { QStringLiteral("我的行程"),
            QStringLiteral("今天與明天 · ") + QString::number(activeCount) + QStringLiteral(" 件安排"),
            QStringLiteral("個人安排") };
    case PraneSection::Friends:
        return Texts { QStringLiteral("我的好友"), QStringLiteral("尚未登入"),
            QStringLiteral("登入後使用好友與個人檔案") };
    case PraneSection::Me:
        break;
    }
    return Texts { QStringLiteral("我的資料"), QStringLiteral("尚未登入"),
        QStringLiteral("登入後使用好友與個人檔案") };
}

TicketSectionHeader::Texts TicketSectionHeader::connectedTexts(
    PraneSection section, int activeCount, const AccountJSON& snapshot, Date now)
{
    if (section == PraneSection::Events) {
        // Counts the shared events still open for this user. With activeCount 3 and two shared
        // events, one of them declined, shared is 1: the subtitle says 4 and the detail 1.
        // Elements that the projection leaves out aren't counted.
        int shared = 0;
        for (const TimelineEvent& event : SharedTimelineProjection::events(snapshot, now))
            shared += event.ended ? 0 : 1;
        return Texts { QStringLiteral("我的行程"),
            QStringLiteral("今天與明天 · ") + QString::number(activeCount + shared)
                + QStringLiteral(" 件安排"),
            QString::number(shared) + QStringLiteral(" 件共同安排") };
    }
    // Every section other than events ends up here, so callers must keep home and me away.
    return Texts { QStringLiteral("我的好友"),
        QString::number(CollaborationWire::friends(snapshot).size()) + QStringLiteral(" 位好友"),
        QStringLiteral("分享設定各自獨立\n查看與邀請好友") };
}

// The two names fall back differently. Without a "display_name" the avatar gets 我 and the title
// 我的資料; an empty one also gives that title, but passes to the avatar as it is. A missing user ID
// becomes an empty string.
TicketSectionHeader::ProfileCard TicketSectionHeader::profileCard(const AccountJSON& snapshot)
{
    const std::optional<QString> name
        = CollaborationWire::text(snapshot.value(QStringLiteral("profile")), QStringLiteral("display_name"));
    return ProfileCard { CollaborationWire::userID(snapshot).value_or(QString()),
        name.value_or(QStringLiteral("我")), name && !name->isEmpty() ? *name : QStringLiteral("我的資料") };
}

// A static coroutine that takes its arguments by value, so a request under way doesn't depend on
// the header that started it. The exception is thrown inside the coroutine and therefore reaches
// whoever awaits the task, not the plain call.
QCoro::Task<QString> TicketSectionHeader::loadWeather(
    QPointer<SharedSpace> space, double latitude, double longitude)
{
    if (!space || !space->profileServices())
        throw AccountClientError(AccountClientError::loginRequired);
    co_return co_await space->profileServices()->weather(latitude, longitude);
}

// The count is stored for every section but shown by events alone. With a space the whole ticket
// is derived again, because the shared events add to the number; signed out, the subtitle is the
// one text that contains it.
void TicketSectionHeader::setActiveCount(int activeCount)
{
    m_activeCount = activeCount;
    if (!m_ticket || m_section != PraneSection::Events)
        return;
    if (m_space) {
        update();
    } else if (const std::optional<Texts> texts = signedOutTexts(m_section, activeCount)) {
        m_ticket->setSubtitle(texts->subtitle);
    }
}

// `now` must hold a callable: update() calls it without a check when a connected ticket is on
// show.
void TicketSectionHeader::setClock(std::function<Date()> now)
{
    m_now = std::move(now);
    update();
}

}
