/*
 * A titled section whose toggle shows or hides its content. The toggle's checked state is the only
 * record of being expanded: a click and setExpanded both change it, and the toggled handler brings
 * the arrow, the content and the accessibility state into line before it emits expandedChanged.
 * The clicked handler adds a spoken announcement for the user's own toggles. Titles are stored in
 * the toggle with "&" doubled and are undoubled when read.
 */
#include "ui-kit/widgets/DisclosureSection.h"

#include "ui-kit/widgets/AccessibleFactory.h"
#include "ui-kit/widgets/Announcement.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace prane {

namespace {

    // The toggle for assistive technology: a button that is expanded or collapsed, not a check box;
    // pressing it opens or closes the group.
    class DisclosureAccessible final : public ButtonAccessible {
    public:
        explicit DisclosureAccessible(QToolButton* toggle)
            : ButtonAccessible(toggle)
        {
        }

        QAccessible::State state() const override
        {
            QAccessible::State state = ButtonAccessible::state();
            // Expanded and collapsed are set as opposites from the checked state, so exactly one
            // of them is true at any time.
            state.expandable = true;
            state.expanded = button()->isChecked();
            state.collapsed = !button()->isChecked();
            return state;
        }

    protected:
        QString fallbackName() const override
        {
            // The button's text carries doubled ampersands for painting; a screen reader should
            // get the plain title.
            return QString(button()->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        }
    };

    // The open state shows in the arrow alone: a checked tool button would paint a pressed panel
    // behind the title.
    class DisclosureToggle : public QToolButton {
    public:
        explicit DisclosureToggle(QWidget* parent)
            : QToolButton(parent)
        {
            // Installed as the toggle is constructed, before its interface can be requested. The
            // class has no Q_OBJECT and is reported as a QToolButton, so the installer's
            // dynamic_cast is what keeps other tool buttons out.
            installAccessibleInterface<DisclosureToggle, DisclosureAccessible>();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QStylePainter painter(this);
            QStyleOptionToolButton option;
            initStyleOption(&option);
            // While the button is held down both flags stay, so the press itself still shows.
            if (!isDown())
                option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
            painter.drawComplexControl(QStyle::CC_ToolButton, option);
        }
    };

}

DisclosureSection::DisclosureSection(const QString& title, QWidget* parent)
    : QWidget(parent)
    , m_toggle(new DisclosureToggle(this))
    , m_content(new QWidget(this))
    , m_contentLayout(new QVBoxLayout(m_content))
{
    m_toggle->setCheckable(true);
    m_toggle->setAutoRaise(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toggle->setCursor(Qt::PointingHandCursor);
    setTitle(title);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    // Matches the unchecked toggle and its right arrow. The handler below runs only on a change,
    // so the starting state has to be set by hand.
    m_content->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_toggle);
    layout->addWidget(m_content);
    // Runs for clicks and for setExpanded alike, but only when the state really changes.
    connect(m_toggle, &QToolButton::toggled, this, [this](bool expanded) {
        m_toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        m_content->setVisible(expanded);
        if (QAccessible::isActive()) {
            QAccessible::State changed;
            // These flags name the states that changed, not their new values, so both are true
            // whichever way the section went. Clients read the new values from state().
            changed.expanded = true;
            changed.collapsed = true;
            QAccessibleStateChangeEvent event(m_toggle, changed);
            QAccessible::updateAccessibility(&event);
        }
        // Comes last, so listeners find the content already shown or hidden.
        Q_EMIT expandedChanged(expanded);
    });
    // The user's own toggle is said with the section's title: the expanded state alone is not
    // passed on to screen readers.
    connect(m_toggle, &QToolButton::clicked, this, [this](bool expanded) {
        // A click emits clicked after toggled, so the section is already up to date here.
        // setExpanded does not emit clicked, and code that opens a section stays silent.
        announce(this, this->title() + (expanded ? QStringLiteral("，已展開") : QStringLiteral("，已收合")));
    });
}

void DisclosureSection::setTitle(const QString& title)
{
    // Titles come from data: "&" is no mnemonic here.
    m_toggle->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

QString DisclosureSection::title() const
{
    // Reverses setTitle: "A & B" is stored as "A && B" and read back as "A & B". A title that
    // itself holds "&&" is stored with four and also comes back unchanged.
    return QString(m_toggle->text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void DisclosureSection::setTitleFont(const QFont& font) { m_toggle->setFont(font); }

bool DisclosureSection::isExpanded() const { return m_toggle->isChecked(); }

// Setting the state it already has emits nothing, so expandedChanged is not repeated.
void DisclosureSection::setExpanded(bool expanded) { m_toggle->setChecked(expanded); }

}
