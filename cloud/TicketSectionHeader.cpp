/*
 * Gives a section page its one ticket, chosen in the constructor: a section for which
 * signedOutTexts has texts gets a SectionTicket, one without gets the EnvironmentTicket. The
 * choice is never made again. setActiveCount calls signedOutTexts once more and passes on just the
 * subtitle, so first and later counts share one wording.
 */
#include "cloud/TicketSectionHeader.h"

#include "ui-kit/location/EnvironmentTicket.h"
#include "ui-kit/style/SectionTicket.h"

#include <QVBoxLayout>

namespace prane {

TicketSectionHeader::TicketSectionHeader(PraneSection section, int activeCount, SharedSpace*, QWidget* parent)
    : QWidget(parent)
    , m_section(section)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 16);
    if (const std::optional<Texts> texts = signedOutTexts(section, activeCount)) {
        m_ticket = new SectionTicket(section, texts->title, texts->subtitle, texts->detail, this);
        layout->addWidget(m_ticket);
    } else {
        // Signed out the weather has no loader: no request leaves the machine.
        m_environment = new EnvironmentTicket(WeatherLoader(), nullptr, this);
        layout->addWidget(m_environment);
    }
}

std::optional<TicketSectionHeader::Texts> TicketSectionHeader::signedOutTexts(
    PraneSection section, int activeCount)
{
    switch (section) {
    case PraneSection::Home:
        return std::nullopt;
    case PraneSection::Events:
        // A count of 3 gives the subtitle "今天與明天 · 3 件安排".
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

void TicketSectionHeader::setActiveCount(int activeCount)
{
    // m_ticket is null on Home, and the friends and me texts hold no number, so the events ticket
    // alone has something to update.
    if (m_ticket && m_section == PraneSection::Events) {
        if (const std::optional<Texts> texts = signedOutTexts(m_section, activeCount))
            m_ticket->setSubtitle(texts->subtitle);
    }
}

}
