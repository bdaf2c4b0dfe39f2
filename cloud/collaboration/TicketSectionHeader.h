#pragma once

#include "ui-kit/widgets/PraneSection.h"
#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include "cloud/collaboration/SharedSpace.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QAbstractButton;

namespace prane {

class BottomModal;
class EnvironmentTicket;
class SectionTicket;

// The ticket at the top of a section page. Home always carries the place-and-weather ticket, whose
// weather goes through the signed-in account. Without a shared space (signed out) the events ticket
// counts the open personal items and the friends and me tickets ask for a sign-in; with one, the
// events ticket adds the shared events that have not ended, the friends ticket counts the friends
// and the me ticket is the profile card that opens the profile editor.
class TicketSectionHeader : public QWidget {
    Q_OBJECT
public:
    TicketSectionHeader(PraneSection section, int activeCount, SharedSpace* space, QWidget* parent = nullptr);
    ~TicketSectionHeader() override;

    struct Texts {
        QString title;
        QString subtitle;
        QString detail;
        bool operator==(const Texts&) const = default;
    };
    // The signed-out ticket's texts; home has none.
    static std::optional<Texts> signedOutTexts(PraneSection section, int activeCount);
    // The signed-in ticket's texts for every section but home and me, from the snapshot at `now`.
    static Texts connectedTexts(PraneSection section, int activeCount, const AccountJSON& snapshot, Date now);

    // What the profile card shows: the avatar's user and name, and the card's title.
    struct ProfileCard {
        QString userID;
        QString avatarName;
        QString title;
        bool operator==(const ProfileCard&) const = default;
    };
    static ProfileCard profileCard(const AccountJSON& snapshot);

    // The weather of the home ticket: the space's profile services, or loginRequired at once
    // without a space.
    static QCoro::Task<QString> loadWeather(QPointer<SharedSpace> space, double latitude, double longitude);

    void setActiveCount(int activeCount);
    // The clock the shared events are counted against; the system clock until set.
    void setClock(std::function<Date()> now);

    SectionTicket* ticket() const { return m_ticket; }
    EnvironmentTicket* environmentTicket() const { return m_environment; }
    // The me section's profile card while signed in, and the profile editor sheet it opens.
    QAbstractButton* profileCardButton() const { return m_card; }
    BottomModal* profileSheet() const { return m_profileSheet; }

private:
    void update();
    QWidget* makeProfileCard();

    PraneSection m_section;
    int m_activeCount;
    QPointer<SharedSpace> m_space;
    std::function<Date()> m_now;
    SectionTicket* m_ticket = nullptr;
    EnvironmentTicket* m_environment = nullptr;
    QAbstractButton* m_card = nullptr;
    BottomModal* m_profileSheet = nullptr;
    class ProfileCardContent;
    ProfileCardContent* m_cardContent = nullptr;
};

}
