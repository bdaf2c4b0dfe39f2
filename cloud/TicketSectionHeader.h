#pragma once

#include "style/PraneSection.h"

#include <QWidget>

namespace prane {

class SectionTicket;
class SharedSpace;

// The ticket at the top of a section page. Without a shared space (signed out) the events ticket
// counts the open personal items and the friends and me tickets ask for a sign-in; home carries
// the place-and-weather ticket, which arrives with the account's weather service.
class TicketSectionHeader : public QWidget {
    Q_OBJECT
public:
    TicketSectionHeader(PraneSection section, int activeCount, SharedSpace* space, QWidget* parent = nullptr);

    struct Texts {
        QString title;
        QString subtitle;
        QString detail;
        bool operator==(const Texts&) const = default;
    };
    // The signed-out ticket's texts; home has none.
    static std::optional<Texts> signedOutTexts(PraneSection section, int activeCount);

    void setActiveCount(int activeCount);
    SectionTicket* ticket() const { return m_ticket; }

private:
    PraneSection m_section;
    SectionTicket* m_ticket = nullptr;
};

}
