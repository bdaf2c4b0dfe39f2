/*
 * Builds a card from four texts and a thin vertical rule, all in the fixed colours of one section.
 * The constructor sets up the frame, the texts and the layout once. The setters afterwards only
 * replace the text of the title, subtitle or detail, and each PraneText then asks for its own new
 * layout.
 */
#include "ui-kit/widgets/SectionTicket.h"

#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneText.h"

#include <QBoxLayout>
#include <QPainter>

namespace prane {

namespace {

    class TicketRule : public QWidget {
    public:
        TicketRule(QColor color, QWidget* parent)
            : QWidget(parent)
            , m_color(color)
        {
            setFixedWidth(1);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        }

    protected:
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

    private:
        QColor m_color;
    };

}

// The home section has the larger title. The constructor uses this same value for the title's
// font.
double SectionTicket::titleSize(PraneSection section) { return section == PraneSection::Home ? 38 : 25; }

SectionTicket::SectionTicket(PraneSection section, const QString& title, const QString& subtitle,
    const QString& detail, QWidget* parent)
    : SketchCardFrame(parent)
    , m_section(section)
{
    setCard(Sections::wash(section), Sections::index(section), 16, true);
    const QColor tint = Sections::tint(section);
    // The colour is captured by value, as a section's tint does not follow the theme.
    const auto tintColor = [tint] { return tint; };

    QFont badgeFont = PraneFont::iansui(11);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    auto* badge = new PraneText(Sections::badge(section), badgeFont, tintColor);
    m_title = new PraneText(title, PraneFont::iansui(titleSize(section)), tintColor);
    m_title->setMaxLines(2);
    // A long title first shrinks to as little as 70 per cent, and is cut only if it still needs
    // more than two lines.
    m_title->setMinimumScale(0.7);
    m_subtitle = new PraneText(subtitle, PraneFont::iansui(12), tintColor);
    m_detail = new PraneText(detail, PraneFont::iansui(13), tintColor);
    m_detail->setLineSpacing(6);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->addWidget(badge);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    // Takes up the spare height, so the three texts stay together at the top.
    column->addStretch();

    // Installed on the card itself, which makes the card the parent of the texts created above
    // without one.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 22, 25, 24);
    row->setSpacing(16);
    row->addLayout(column, 1);
    QColor ruleColor = tint;
    ruleColor.setAlphaF(0.25f);
    row->addWidget(new TicketRule(ruleColor, this));
    // The same stretch of 1 as the column, so both sides share the width left beside the rule.
    row->addWidget(m_detail, 1, Qt::AlignVCenter);

    setMinimumHeight(148);
    setMaximumHeight(180);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SectionTicket::setTitle(const QString& title) { m_title->setText(title); }

void SectionTicket::setSubtitle(const QString& subtitle) { m_subtitle->setText(subtitle); }

void SectionTicket::setDetail(const QString& detail) { m_detail->setText(detail); }

}
