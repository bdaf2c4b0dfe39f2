/*
 * Builds the whole content of the detail sheet in the constructor, from an event, one reading of
 * the clock and a zone. Nothing in it changes afterwards, so new data or another zone calls for a
 * new sheet. It neither closes itself nor carries out an action: both leave as signals for the
 * owner to handle.
 */
#include "ui-kit/timeline/EventDetailSheet.h"

#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/timeline/TimelinePresenter.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SelectableText.h"

#include <QBoxLayout>
#include <QFontInfo>
#include <QPushButton>
#include <QScrollArea>

namespace prane {

using namespace TimelineWidgets;

EventDetailSheet::EventDetailSheet(
    const TimelineEvent& event, Date now, const QTimeZone& zone, const AvatarBuilder& avatar, QWidget* parent)
    : QWidget(parent)
    , m_event(event)
{
    QWidget* page = scrollingPage(this);

    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);

    auto* header = row();
    header->addWidget(text(QStringLiteral("事件詳情"), PraneFont::iansui(22), PraneStyle::ink), 1);
    auto* close = new QPushButton(QStringLiteral("關閉"));
    connect(close, &QPushButton::clicked, this, &EventDetailSheet::closeRequested);
    header->addWidget(close);
    stack->addLayout(header);

    // Every line about the item is a Tab stop a screen reader reads; the sheet opens on the title.
    auto* title = new SelectableText(event.title, PraneFont::iansui(22), PraneStyle::ink);
    stack->addWidget(title);
    setFocusProxy(title);
    stack->addWidget(
        new SelectableText(TimelineClock::dateTimeText(event.date, zone), PraneFont::iansui(20), PraneStyle::ink));

    // The line's text stands level with its avatar and icon, not at the top of the avatar's height.
    auto* who = row(8);
    // The builder may be empty, and may also answer null for an event; either way the line then
    // starts with the icon.
    if (avatar) {
        if (QWidget* picture = avatar(event))
            who->addWidget(picture, 0, Qt::AlignVCenter);
    }
    // A font sized in points reports a pixel size of -1, so QFontInfo is asked for the size really
    // in use.
    who->addWidget(new SymbolGlyph(event.shared ? QStringLiteral("person.2") : QStringLiteral("person"),
                       QFontInfo(font()).pixelSize(), PraneStyle::ink),
        0, Qt::AlignVCenter);
    who->addWidget(new SelectableText(
                       event.shared ? TimelinePresenter::participantText(event) : QStringLiteral("自己的安排"),
                       font(), PraneStyle::ink),
        0, Qt::AlignVCenter);
    who->addStretch(1);
    stack->addLayout(who);

    stack->addWidget(new SelectableText(event.statusText(now), font(), PraneStyle::accentInk));
    if (event.shared && !event.ended)
        stack->addWidget(new SelectableText(
            QStringLiteral("共同事件提醒尚未啟用。"), PraneFont::iansui(12), PraneStyle::ink));

    stack->addWidget(new SelectableText(
        event.note.isEmpty() ? QStringLiteral("還沒有備註。") : event.note, font(), PraneStyle::ink));

    stack->addWidget(new TicketPerforation);

    // sheetActions decides which buttons there are and in what order; with none, the perforation
    // ends the sheet. Each handler captures its action by value, because the loop variable is gone
    // when the click comes.
    for (TimelineAction action : TimelinePresenter::sheetActions(event)) {
        auto* button = new PraneButton(ButtonLook::Quiet, TimelineActions::title(action));
        button->setObjectName(TimelineActions::rawValue(action));
        connect(button, &PraneButton::clicked, this, [this, action] { Q_EMIT actionChosen(action); });
        stack->addWidget(button, 0, Qt::AlignLeft);
    }
    // Takes the spare height, so that short content stays together at the top.
    stack->addStretch(1);
}

}
