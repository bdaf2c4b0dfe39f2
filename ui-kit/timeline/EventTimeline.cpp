#include "ui-kit/timeline/EventTimeline.h"

#include "ui-kit/style/DisclosureSection.h"
#include "ui-kit/style/KeyedRows.h"
#include "ui-kit/style/PlainButton.h"
#include "ui-kit/style/TimelineClock.h"
#include "ui-kit/style/TimelineWidgets.h"
#include "ui-kit/timeline/EventDetailSheet.h"
#include "ui-kit/timeline/TabularDigitsText.h"

#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneButton.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"
#include "ui-kit/style/SketchShapes.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QTimer>

namespace prane {

using namespace TimelineWidgets;

namespace {

    // A button in the platform's style whose text from data is cut with an ellipsis to the width it
    // is given, so that a long title never widens the list; the whole text stays its accessible
    // name and tool tip.
    class ElidedPushButton : public QPushButton {
    public:
        explicit ElidedPushButton(const QString& text)
            : m_text(text)
        {
            setAccessibleName(text);
            setToolTip(text);
            setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        }
        QSize sizeHint() const override
        {
            QStyleOptionButton option;
            initStyleOption(&option);
            const QSize text = fontMetrics().size(Qt::TextSingleLine, m_text);
            return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
        }
        QSize minimumSizeHint() const override
        {
            const QSize full = sizeHint();
            return { std::min(full.width(), 64), full.height() };
        }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QPushButton::resizeEvent(event);
            const int chrome = sizeHint().width() - fontMetrics().horizontalAdvance(m_text);
            const QString shown
                = fontMetrics().elidedText(m_text, Qt::ElideRight, std::max(0, width() - chrome));
            setText(QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&")));
        }

    private:
        QString m_text;
    };

}

EventTimeline::EventTimeline(QList<TimelineEvent> events, QString notice, bool homeOnly, AvatarBuilder avatar,
    std::function<void()> create, ActionHandler action, QWidget* parent)
    : QWidget(parent)
    , m_events(std::move(events))
    , m_notice(std::move(notice))
    , m_homeOnly(homeOnly)
    , m_avatar(std::move(avatar))
    , m_create(std::move(create))
    , m_action(std::move(action))
    , m_now(&Date::now)
    , m_calendar(Calendar::system())
    , m_frame(new QWidget)
    , m_scroll(new QScrollArea(m_frame))
    , m_clock(new QTimer(this))
{
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(m_scroll);

    m_sheet = new BottomModalItem<TimelineEvent, QString>(m_frame,
        {
            [](const TimelineEvent& event) { return event.id(); },
            [this](const TimelineEvent& event) -> QWidget* {
                auto* sheet = new EventDetailSheet(event, m_now(), m_calendar.timeZone(), m_avatar);
                connect(sheet, &EventDetailSheet::closeRequested, this, &EventTimeline::closeDetail);
                connect(sheet, &EventDetailSheet::actionChosen, this, &EventTimeline::chooseAction);
                return sheet;
            },
            {},
            // Closed by a backdrop tap.
            [this] { m_state.close(); },
        },
        this);
    m_sheet->modal()->setOnDismiss([this] { sheetDismissed(); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_sheet->modal());

    m_page = new QWidget;
    usePaper(m_page);
    m_pageLayout = new QVBoxLayout(m_page);
    m_pageLayout->setContentsMargins(24, 0, 24, 20);
    m_pageLayout->setSpacing(14);
    m_pageLayout->addStretch(1);
    m_rows = std::make_unique<KeyedRows>(m_pageLayout);
    m_scroll->setWidget(m_page);

    connect(m_clock, &QTimer::timeout, this, &EventTimeline::tick);
    m_clock->start(1000);
    updateRows();
}

EventTimeline::~EventTimeline()
{
    m_rows.reset();
    delete m_sheet;
}

BottomModal* EventTimeline::detailSheet() const { return m_sheet->modal(); }

void EventTimeline::setEvents(const QList<TimelineEvent>& events)
{
    if (events == m_events)
        return;
    m_events = events;
    const std::optional<TimelineEvent> before = m_state.selected();
    m_state.eventsChanged(events);
    if (m_state.selected()) {
        if (*m_state.selected() != *before) {
            // The same id keeps the sheet up; its content shows the new data.
            m_sheet->setItem(m_state.selected());
            m_sheet->modal()->rebuildContent();
        }
    } else if (before) {
        m_sheet->setItem(std::nullopt);
    }
    updateRows();
}

void EventTimeline::setNotice(const QString& notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    updateRows();
}

void EventTimeline::setScrollsItself(bool scrolls)
{
    if (scrolls == (m_scroll->widget() == m_page))
        return;
    if (scrolls) {
        m_frame->layout()->removeWidget(m_page);
        m_scroll->setWidget(m_page);
        m_scroll->show();
    } else {
        m_scroll->takeWidget();
        m_scroll->hide();
        m_frame->layout()->addWidget(m_page);
        m_page->show();
    }
}

void EventTimeline::setClock(std::function<Date()> now, Calendar calendar)
{
    m_now = std::move(now);
    m_calendar = std::move(calendar);
    rebuild();
}

void EventTimeline::openDetail(const TimelineEvent& event)
{
    m_state.open(event);
    m_sheet->setItem(event);
}

void EventTimeline::closeDetail()
{
    m_state.close();
    m_sheet->setItem(std::nullopt);
}

void EventTimeline::chooseAction(TimelineAction action)
{
    m_state.choose(action);
    m_sheet->setItem(std::nullopt);
}

void EventTimeline::sheetDismissed()
{
    m_state.close();
    if (const auto deferred = m_state.takeDeferred(); deferred && m_action)
        m_action(deferred->first, deferred->second);
}

void EventTimeline::tick()
{
    const Date now = m_now();
    m_tickers.removeIf([](const Ticker& ticker) { return !ticker.owner; });
    for (const Ticker& ticker : std::as_const(m_tickers))
        ticker.update(now);
}

void EventTimeline::rebuild()
{
    // Times and day labels follow the clock and calendar: every row is drawn again.
    m_rows->clear();
    updateRows();
}

void EventTimeline::updateRows()
{
    QList<KeyedRows::Row> rows;
    if (TimelinePresenter::showsNotice(m_notice)) {
        rows << KeyedRows::row<QString>(QStringLiteral("notice"), m_notice, [this](const QString& notice) {
            return text(notice, PraneFont::iansui(12), PraneStyle::secondaryInk);
        });
    }

    if (m_homeOnly) {
        if (const auto focus = TimelinePresenter::focusEvent(m_events)) {
            rows << KeyedRows::row<TimelineEvent>(QStringLiteral("focus"), *focus,
                [this](const TimelineEvent& event) { return buildFocusCard(event); });
        } else {
            rows << KeyedRows::row<bool>(
                QStringLiteral("emptyFocus"), true, [this](bool) { return buildEmptyFocusCard(); });
        }
    } else {
        rows << KeyedRows::row<bool>(QStringLiteral("header"),
            TimelinePresenter::replanCandidate(m_events).has_value(),
            [this](bool replannable) { return buildListHeader(replannable); });
        const QList<TimelineEvent> active = TimelinePresenter::activeEvents(m_events);
        if (active.isEmpty()) {
            rows << KeyedRows::row<bool>(QStringLiteral("empty"), true, [this](bool) {
                // 24 above and below: the text paints edge to edge, so the room is the holder's.
                auto* empty = new QWidget;
                empty->setObjectName(QStringLiteral("emptyList"));
                auto* layout = column(0);
                layout->setContentsMargins(0, 24, 0, 24);
                empty->setLayout(layout);
                layout->addWidget(text(QStringLiteral("目前沒有安排。"), font(), PraneStyle::secondaryInk));
                return empty;
            });
        }
        for (const TimelineEvent& event : active) {
            rows << KeyedRows::row<TimelineEvent>(QStringLiteral("row/") + event.id(), event,
                [this](const TimelineEvent& shown) { return buildRow(shown); });
        }
        const QList<TimelineEvent> ended = TimelinePresenter::endedSharedEvents(m_events);
        if (!ended.isEmpty()) {
            rows << KeyedRows::row<QList<TimelineEvent>>(QStringLiteral("ended"), ended,
                [this](const QList<TimelineEvent>& events) { return buildEndedGroup(events); });
        }
    }
    m_rows->setRows(rows);
    tick();
}

QWidget* EventTimeline::buildFocusCard(const TimelineEvent& event)
{
    auto* card = new SketchCardFrame;
    card->setCard(PraneStyle::accent(), 33, 20, true);
    auto* cardLayout = column(0);
    card->setLayout(cardLayout);
    const auto onAccent = PraneStyle::inkOnAccent;

    auto* upper = new PlainButton;
    upper->setObjectName(QStringLiteral("focusCard"));
    upper->setFocusRingColor(onAccent);
    auto* upperLayout = column(18);
    upperLayout->setContentsMargins(24, 24, 24, 24);
    upper->setLayout(upperLayout);

    auto* headingRow = row();
    auto* heading = text({}, PraneFont::iansui(12), onAccent);
    auto* day = text({}, PraneFont::iansui(12), onAccent);
    day->setWrap(false);
    headingRow->addWidget(heading, 1);
    headingRow->addWidget(day);
    upperLayout->addLayout(headingRow);

    auto* time = new TabularDigitsText(PraneFont::iansui(64), onAccent);
    time->setMinimumScale(0.6);
    time->setText(TimelineClock::timeText(event.date, m_calendar.timeZone()));
    upperLayout->addWidget(time);
    upperLayout->addWidget(text(event.title, PraneFont::iansui(27), onAccent));

    auto* details = row();
    auto* participants = column(6);
    participants->addWidget(text(QStringLiteral("參與者"), PraneFont::iansui(12), onAccent));
    auto* who = row();
    if (m_avatar) {
        if (QWidget* picture = m_avatar(event))
            who->addWidget(picture, 0, Qt::AlignVCenter);
    }
    who->addWidget(text(TimelinePresenter::participantText(event), font(), onAccent), 1, Qt::AlignVCenter);
    participants->addLayout(who);
    details->addLayout(participants, 1);
    auto* timeState = column(6);
    auto* stateHeading = text(QStringLiteral("時間狀態"), PraneFont::iansui(12), onAccent);
    stateHeading->setAlignment(Qt::AlignRight);
    timeState->addWidget(stateHeading);
    auto* state = text({}, PraneFont::iansui(15), onAccent);
    state->setAlignment(Qt::AlignRight);
    timeState->addWidget(state);
    details->addLayout(timeState, 1);
    details->setAlignment(Qt::AlignTop);
    upperLayout->addLayout(details);
    upper->makeChildrenTransparent();
    connect(upper, &PlainButton::clicked, this, [this, event] { openDetail(event); });
    cardLayout->addWidget(upper);

    auto* perforation = new QWidget;
    auto* perforationLayout = column(0);
    perforationLayout->setContentsMargins(12, 0, 12, 0);
    perforationLayout->addWidget(new TicketPerforation);
    perforation->setLayout(perforationLayout);
    cardLayout->addWidget(perforation);

    auto* bottom = new QWidget;
    auto* bottomLayout = row();
    bottomLayout->setContentsMargins(16, 16, 16, 16);
    bottom->setLayout(bottomLayout);
    auto* prompt = text({}, PraneFont::iansui(12), onAccent);
    bottomLayout->addWidget(prompt, 1, Qt::AlignVCenter);
    auto* open = new PraneButton(ButtonLook::Quiet, QStringLiteral("查看安排 ↗"));
    connect(open, &PraneButton::clicked, this, [this, event] { openDetail(event); });
    bottomLayout->addWidget(open, 0, Qt::AlignVCenter);
    cardLayout->addWidget(bottom);

    m_tickers.append({ card, [this, event, heading, day, state, prompt](Date now) {
                          heading->setText(TimelinePresenter::focusHeading(event, now));
                          day->setText(TimelineClock::dayLabel(event.date, now, m_calendar));
                          state->setText(TimelinePresenter::focusTimeState(event, now));
                          prompt->setText(TimelinePresenter::focusPrompt(event, now));
                      } });
    return card;
}

QWidget* EventTimeline::buildEmptyFocusCard()
{
    auto* card = new SketchCardFrame;
    card->setCard(PraneStyle::card(), 21, 16, true);
    auto* layout = column(22);
    layout->setContentsMargins(24, 24, 24, 24);
    card->setLayout(layout);
    layout->addWidget(text(QStringLiteral("下一件事"), PraneFont::iansui(12), PraneStyle::ink));
    layout->addWidget(text(QStringLiteral("接下來，還沒有安排。"), PraneFont::iansui(27), PraneStyle::ink));
    layout->addWidget(
        text(QStringLiteral("有想做的事，再把時間留給它。"), PraneFont::iansui(15), PraneStyle::ink));
    layout->addWidget(new TicketPerforation);
    auto* create = new PraneButton(ButtonLook::Primary, QStringLiteral("＋ 安排一件事"));
    connect(create, &PraneButton::clicked, this, [this] {
        if (m_create)
            m_create();
    });
    layout->addWidget(create, 0, Qt::AlignLeft);
    return card;
}

QWidget* EventTimeline::buildListHeader(bool replannable)
{
    auto* header = new QWidget;
    auto* layout = row();
    header->setLayout(layout);
    layout->addWidget(
        text(QStringLiteral("全部安排"), PraneFont::iansui(17), PraneStyle::ink), 1, Qt::AlignVCenter);
    if (replannable) {
        auto* replan = new PraneButton(ButtonLook::Quiet, QStringLiteral("重排"));
        replan->setObjectName(QStringLiteral("replanButton"));
        // The candidate of the events shown when pressed.
        connect(replan, &PraneButton::clicked, this, [this] {
            const auto candidate = TimelinePresenter::replanCandidate(m_events);
            if (candidate && m_action)
                m_action(*candidate, TimelineAction::replan);
        });
        layout->addWidget(replan, 0, Qt::AlignVCenter);
    }
    auto* create = new PraneButton(ButtonLook::Primary, QStringLiteral("＋ 安排"));
    connect(create, &PraneButton::clicked, this, [this] {
        if (m_create)
            m_create();
    });
    layout->addWidget(create, 0, Qt::AlignVCenter);
    return header;
}

QWidget* EventTimeline::buildRow(const TimelineEvent& event)
{
    auto* button = new PlainButton;
    button->setObjectName(event.id());
    button->setMinimumHeight(94);
    button->setBackground([seed = sketchSeed(event.id())](QPainter& painter, const QRectF& rect) {
        paintSketchCard(painter, rect, PraneStyle::card(), seed, 16, true);
    });
    auto* layout = row(16);
    layout->setContentsMargins(16, 16, 16, 16);
    button->setLayout(layout);

    auto* timeColumn = new QWidget;
    timeColumn->setFixedWidth(75);
    auto* timeLayout = column(5);
    timeLayout->setAlignment(Qt::AlignCenter);
    timeColumn->setLayout(timeLayout);
    auto* time = new TabularDigitsText(PraneFont::iansui(24), PraneStyle::ink);
    time->setAlignment(Qt::AlignHCenter);
    time->setText(TimelineClock::timeText(event.date, m_calendar.timeZone()));
    timeLayout->addWidget(time);
    auto* day = text({}, PraneFont::iansui(12), PraneStyle::ink);
    day->setAlignment(Qt::AlignHCenter);
    timeLayout->addWidget(day);
    layout->addWidget(timeColumn);
    layout->addWidget(new InkRule(Qt::Vertical));

    auto* texts = column(6);
    texts->addWidget(text(event.title, PraneFont::iansui(16), PraneStyle::ink));
    auto* subtitle = text({}, PraneFont::iansui(12), PraneStyle::ink);
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    layout->addWidget(
        new SymbolGlyph(QStringLiteral("arrow.up.right"), 12, PraneStyle::ink), 0, Qt::AlignVCenter);

    button->makeChildrenTransparent();
    connect(button, &PlainButton::clicked, this, [this, event] { openDetail(event); });
    m_tickers.append({ button, [this, event, day, subtitle](Date now) {
                          day->setText(TimelineClock::dayLabel(event.date, now, m_calendar));
                          subtitle->setText(TimelinePresenter::rowSubtitle(event, now));
                      } });
    return button;
}

QWidget* EventTimeline::buildEndedGroup(const QList<TimelineEvent>& ended)
{
    auto* group = new DisclosureSection(QStringLiteral("已結束的共同安排"));
    group->setObjectName(QStringLiteral("endedShared"));
    group->setExpanded(m_endedExpanded);
    connect(group, &DisclosureSection::expandedChanged, this,
        [this](bool expanded) { m_endedExpanded = expanded; });
    for (const TimelineEvent& event : ended) {
        auto* button = new ElidedPushButton(TimelinePresenter::endedEventTitle(event));
        auto* holder = new QWidget;
        auto* holderLayout = column(0);
        holderLayout->setContentsMargins(0, 8, 0, 8);
        holderLayout->addWidget(button, 0, Qt::AlignLeft);
        holder->setLayout(holderLayout);
        connect(button, &QPushButton::clicked, this, [this, event] { openDetail(event); });
        group->contentLayout()->addWidget(holder);
    }
    return group;
}

}
