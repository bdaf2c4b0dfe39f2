#pragma once

#include "ui-kit/style/PraneSection.h"

#include <QWidget>

namespace prane {

class EnvironmentTicket;
class SectionTicket;
class SharedSpace;

// The ticket at the top of a section page. Without a shared space (signed out) the events ticket
// counts the open personal items and the friends and me tickets ask for a sign-in; home always
// carries the place-and-weather ticket.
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
    EnvironmentTicket* environmentTicket() const { return m_environment; }

private:
    PraneSection m_section;
    SectionTicket* m_ticket = nullptr;
    EnvironmentTicket* m_environment = nullptr;
};

}
