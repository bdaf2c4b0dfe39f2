/*
 * Shows the events as a lazily built list, or as a single focus card in its place, with a sheet
 * for the details. updateRows turns events and notice into small rows that point into a shared
 * source, and build makes the widgets for them. Texts that depend on the time are registered
 * through follow and rewritten by tick, without remaking a row. Clicks go through openDetail to
 * the sheet, and an action chosen there is held back until the sheet is dismissed, when
 * sheetDismissed passes it to the owner's handler.
 */
#include "ui-kit/timeline/EventTimeline.h"

#include "ui-kit/lists/KeyedListModel.h"
#include "ui-kit/lists/LazyColumn.h"
#include "ui-kit/time/MinuteTimer.h"
#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/timeline/EventDetailSheet.h"
#include "ui-kit/timeline/TabularDigitsText.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextOption>

#include <cmath>

namespace prane {

using namespace TimelineWidgets;

// What the rows are made from: the events, the notice and the ended shared events. The rows point
// into it rather than copy from it; the timeline keeps it while they are shown.
struct EventTimeline::RowSource {
    TimelineEvents events;
    QString notice;
    QList<TimelineEvent> ended;
};

// One row of the list: the notice, the focus card or its empty form, the list's header or its empty
// text, an event, or the group of ended shared events. An event, the focus card's included, is
// named by its index into the source's events and made when first read. Small: a list has a row for
// every event that has not ended.
struct EventTimeline::Row {
    enum class Kind : quint8 { notice, focus, emptyFocus, header, empty, event, ended };
    // Not owning: a row is valid only while the timeline holds the source it was made from, which
    // is why updateRows replaces the source after the model has its new rows.
    const RowSource* source = nullptr;
    // -1 for rows that show no event.
    int index = -1;
    Kind kind = Kind::notice;
    // Set on the header only. It takes part in operator==, so the header counts as changed when
    // the replan button has to come or go.
    bool replannable = false;

    const TimelineEvent* event() const { return index >= 0 ? &source->events.at(index) : nullptr; }
    // Event rows by their event's id; each other kind is one row.
    bool sameKey(const Row& other) const
    {
        if (kind != other.kind)
            return false;
        // Two focus rows share a key even when they show different events; operator== then reports
        // the change. For event rows sameEvent is asked first, as it can settle the matter without
        // making the events, which event() below would do.
        if (kind != Kind::event || sameEvent(other))
            return true;
        const TimelineEvent& mine = *event();
        const TimelineEvent& theirs = *other.event();
        return mine.shared == theirs.shared && mine.rawID == theirs.rawID;
    }
    QString key() const
    {
        switch (kind) {
        case Kind::notice:
            return QStringLiteral("notice");
        case Kind::focus:
            return QStringLiteral("focus");
        case Kind::emptyFocus:
            return QStringLiteral("emptyFocus");
        case Kind::header:
            return QStringLiteral("header");
        case Kind::empty:
            return QStringLiteral("empty");
        case Kind::event:
            break;
        case Kind::ended:
            return QStringLiteral("ended");
        }
        // The prefix keeps event ids apart from the fixed keys: an event with the id "focus" gets
        // "row/focus".
        return QStringLiteral("row/") + event()->id();
    }
    QString accessibleText() const
    {
        if (kind == Kind::notice)
            return source->notice;
        const TimelineEvent* shown = event();
        return shown ? shown->title : QString();
    }
    // Asks for the same content, where sameKey asks for the same place in the list. It reads both
    // rows' sources, so the old source must still be alive whenever new rows are compared with old
    // ones.
    bool operator==(const Row& other) const
    {
        if (kind != other.kind || replannable != other.replannable)
            return false;
        if (kind == Kind::notice)
            return source->notice == other.source->notice;
        if (kind == Kind::ended)
            return source->ended == other.source->ended;
        if (index < 0 || other.index < 0)
            return index == other.index;
        if (sameEvent(other))
            return true;
        const TimelineEvent& mine = *event();
        const TimelineEvent& theirs = *other.event();
        return &mine == &theirs || mine == theirs;
    }
    // Both rows show one event of lists that share it, made or not.
    bool sameEvent(const Row& other) const
    {
        return index >= 0 && other.index >= 0
            && source->events.sameEvent(index, other.source->events, other.index);
    }
};

namespace {

    // A button in the platform's style whose whole text wraps to the width it is given, as the
    // timeline's other rows do; a long title makes the button taller, never wider than its row.
    class WrappingPushButton : public QPushButton {
    public:
        explicit WrappingPushButton(const QString& text)
            : m_text(text)
        {
            setAccessibleName(text);
            // QPushButton takes a single & for a mnemonic, so "Tea & cake" is stored as "Tea &&
            // cake". Painting, measuring and the accessible name use the plain text.
            setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
            // Narrower than its text when the row is, and as tall as its wrapped lines.
            QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
            policy.setHeightForWidth(true);
            setSizePolicy(policy);
        }
        QSize sizeHint() const override { return chromeAround(singleLine()); }
        QSize minimumSizeHint() const override
        {
            // Lets a layout squeeze the button to 64 pixels, or to its full width if that is less;
            // heightForWidth then asks for the room the extra lines need.
            const QSize full = sizeHint();
            return { std::min(full.width(), 64), full.height() };
        }
        bool hasHeightForWidth() const override { return true; }
        int heightForWidth(int width) const override
        {
            // With 20 pixels of chrome, a button 200 wide wraps its text at 180. The floor of 1
            // keeps the width positive when the button is narrower than its chrome.
            const int textWidth = std::max(1, width - chrome().width());
            return chromeAround({ textWidth, wrappedHeight(textWidth) }).height();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QStylePainter painter(this);
            QStyleOptionButton option;
            initStyleOption(&option);
            // The style draws the bevel alone, as its own label would not wrap; the text is then
            // painted by hand inside the chrome that heightForWidth allowed for.
            option.text.clear();
            painter.drawControl(QStyle::CE_PushButtonBevel, option);
            const QRect area = rect().marginsRemoved(margins());
            painter.setFont(font());
            painter.setPen(palette().color(QPalette::ButtonText));
            painter.drawText(QRectF(area), m_text, textOption());
        }

    private:
        static QTextOption textOption()
        {
            QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            return option;
        }
        QSize singleLine() const { return fontMetrics().size(Qt::TextSingleLine, m_text); }
        int wrappedHeight(int width) const
        {
            return int(std::ceil(PraneText::fit(m_text, font(), width, 0, 1, 0).height));
        }
        QSize chromeAround(QSize text) const
        {
            QStyleOptionButton option;
            initStyleOption(&option);
            return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
        }
        // What the style adds around the text, split evenly on both sides.
        QSize chrome() const { return chromeAround(singleLine()) - singleLine(); }
        QMargins margins() const
        {
            // An odd pixel goes to the right or the bottom: 21 extra in width become 10 on the
            // left and 11 on the right.
            const QSize extra = chrome();
            return { extra.width() / 2, extra.height() / 2, extra.width() - extra.width() / 2,
                extra.height() - extra.height() / 2 };
        }

        QString m_text;
    };

}

// The parts are made in the order they need each other: list and model, the sheet around their
// frame, then the minute timer. updateRows comes last because it puts rows in the model, and
// building one uses the rest.
EventTimeline::EventTimeline(TimelineEvents events, QString notice, bool homeOnly, AvatarBuilder avatar,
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
    , m_model(new KeyedListModel<Row>(this))
    , m_list(new LazyColumn(m_frame))
{
    usePaper(m_list);
    m_list->setContentMargins(QMargins(24, 0, 24, 20));
    m_list->setSpacing(14);
    m_list->setModel(m_model);
    m_list->setBuild([this](const QModelIndex& index) { return build(m_model->row(index.row())); });
    auto* frameLayout = new QVBoxLayout(m_frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(m_list);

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

    m_clock = new MinuteTimer(
        this, [this] { tick(); },
        [this] {
            QList<Date> anchors;
            // Asked each time the timer is armed, so it covers the rows followed by then.
            // Followers whose owner is gone are passed over; the next tick removes them.
            for (const Ticker& ticker : std::as_const(m_tickers))
                if (ticker.owner)
                    anchors.append(ticker.anchor);
            return anchors;
        });
    updateRows();
}

EventTimeline::~EventTimeline()
{
    // The rows go before the model and the handlers they were built with.
    m_list->setModel(nullptr);
    // Children of a QWidget are otherwise deleted in the base destructor, after this class's own
    // members. The sheet's callbacks use m_state and m_action, so it is deleted while those still
    // exist.
    delete m_sheet;
}

BottomModal* EventTimeline::detailSheet() const { return m_sheet->modal(); }

void EventTimeline::setEvents(const TimelineEvents& events)
{
    // Lists given whole are compared whole; one made when read is new as soon as it is another.
    if (events.sharesWith(m_events) || (events.isMade() && m_events.isMade() && events.list() == m_events.list()))
        return;
    m_events = events;
    // Copied before eventsChanged, which may replace the selected event or drop it. The comparison
    // below reads *before unchecked, so eventsChanged must not bring up a selection where there
    // was none.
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

void EventTimeline::setScrollsItself(bool scrolls) { m_list->setScrollsItself(scrolls); }

void EventTimeline::setClock(std::function<Date()> now, Calendar calendar)
{
    // Clock and calendar are set before rebuild, because the row builders read both. The timer's
    // setClock only arms again and updates no text, so it is rebuild that brings the new times
    // onto the rows.
    m_now = std::move(now);
    m_calendar = std::move(calendar);
    m_clock->setClock(m_now);
    rebuild();
    // An open detail sheet shows its event's time in the calendar's zone.
    if (m_state.selected())
        m_sheet->modal()->rebuildContent();
}

// May be called for every new reading of the clock: tick runs only when the armed minute is
// reached or the clock went back, and not while the timeline is hidden.
void EventTimeline::clockMoved() { m_clock->clockMoved(); }

void EventTimeline::openDetail(const TimelineEvent& event, QWidget* opener)
{
    // A click leaves the keyboard focus where it was: the control that opened the sheet takes it, so
    // that the focus comes back to it, and not to where it was before, when the sheet closes.
    if (opener && (opener->focusPolicy() & Qt::TabFocus) && !opener->hasFocus())
        opener->setFocus(Qt::MouseFocusReason);
    // The state keeps the event that a chosen action will belong to, and the item brings up the
    // sheet. closeDetail and chooseAction keep the same order, state first and sheet second.
    m_state.open(event);
    m_sheet->setItem(event);
}

void EventTimeline::closeDetail()
{
    m_state.close();
    m_sheet->setItem(std::nullopt);
}

// The action is not carried out here: the state keeps it with its event, and sheetDismissed hands
// it over once the modal reports that it was dismissed.
void EventTimeline::chooseAction(TimelineAction action)
{
    m_state.choose(action);
    m_sheet->setItem(std::nullopt);
}

void EventTimeline::sheetDismissed()
{
    // close() must leave a deferred action in place, as it is taken only afterwards. takeDeferred
    // runs before the handler is tested, so without a handler the action is dropped.
    m_state.close();
    if (const auto deferred = m_state.takeDeferred(); deferred && m_action)
        m_action(deferred->first, deferred->second);
}

void EventTimeline::tick()
{
    // One reading for all rows, so that they agree on the minute even if it turns during the loop.
    const Date now = m_now();
    // Has to come before the loop: the updates hold plain pointers to labels inside their owner,
    // which are gone when it is.
    m_tickers.removeIf([](const Ticker& ticker) { return !ticker.owner; });
    // An update must not call follow, since appending to the list would invalidate this loop.
    for (const Ticker& ticker : std::as_const(m_tickers))
        ticker.update(now);
}

// Keeps a row's time-dependent texts current for as long as its owner lives. The anchor adds the
// minutes counted from the event itself: at 9:58:10, an event at 10:00:30 is 140 seconds away, so
// its countdown changes in 20 seconds, before the clock's next minute in 50.
void EventTimeline::follow(QWidget* owner, Date anchor, std::function<void(Date)> update)
{
    // Fills the labels that the builders leave empty, so a row is complete before it is first
    // seen. It has to precede the append, which moves the function away.
    update(m_now());
    m_tickers.append({ owner, anchor, std::move(update) });
    // A row built later may count down to a sooner minute than the one armed for.
    if (m_clock)
        m_clock->restart();
}

void EventTimeline::rebuild()
{
    // Times and day labels follow the clock and calendar: every row is drawn again. The rows
    // themselves do not depend on them.
    m_model->refresh();
}

// Makes all rows anew from m_events and m_notice. With a notice, three active events and some
// ended shared ones, the whole list has six rows: notice, header, three events and one group.
void EventTimeline::updateRows()
{
    using Kind = Row::Kind;
    auto source = std::make_shared<RowSource>();
    source->events = m_events;
    const TimelineEvents& events = source->events;
    const RowSource* from = source.get();
    QList<Row> rows;
    if (TimelinePresenter::showsNotice(m_notice)) {
        source->notice = m_notice;
        rows << Row { from, -1, Kind::notice, false };
    }

    if (m_homeOnly) {
        if (const qsizetype focus = TimelinePresenter::focusIndex(events); focus >= 0)
            rows << Row { from, int(focus), Kind::focus, false };
        else
            rows << Row { from, -1, Kind::emptyFocus, false };
    } else {
        // The header is there even without active events, so its create button stands above the
        // empty text.
        rows << Row { from, -1, Kind::header, TimelinePresenter::replanCandidate(events).has_value() };
        const QList<qsizetype> active = TimelinePresenter::activeOrder(events);
        if (active.isEmpty())
            rows << Row { from, -1, Kind::empty, false };
        rows.reserve(rows.size() + active.size() + 1);
        for (const qsizetype index : active)
            rows << Row { from, int(index), Kind::event, false };
        // The rows already hold the pointer to the source, but none is read before setRows, so the
        // ended events can still be filled in here.
        source->ended = TimelinePresenter::endedSharedEvents(events);
        if (!source->ended.isEmpty())
            rows << Row { from, -1, Kind::ended, false };
    }
    // The rows shown until now point into the source they were made from: it stays until they are gone.
    m_model->setRows(std::move(rows));
    m_rowSource = std::move(source);
}

// Makes the widget for one row. The event passed on is a reference into the row's source, so a
// builder has to copy it into any handler that outlives this call. Kind::empty leaves the switch
// and is built below it.
QWidget* EventTimeline::build(const Row& row)
{
    switch (row.kind) {
    case Row::Kind::notice:
        return text(row.source->notice, PraneFont::iansui(12), PraneStyle::secondaryInk);
    case Row::Kind::focus:
        return buildFocusCard(*row.event());
    case Row::Kind::emptyFocus:
        return buildEmptyFocusCard();
    case Row::Kind::header:
        return buildListHeader(row.replannable);
    case Row::Kind::empty:
        break;
    case Row::Kind::event:
        return buildRow(*row.event());
    case Row::Kind::ended:
        return buildEndedGroup(row.source->ended);
    }
    // 24 above and below: the text paints edge to edge, so the room is the holder's.
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyList"));
    auto* layout = column(0);
    layout->setContentsMargins(0, 24, 0, 24);
    empty->setLayout(layout);
    layout->addWidget(text(QStringLiteral("目前沒有安排。"), font(), PraneStyle::secondaryInk));
    return empty;
}

// Two buttons lead to the same details: the whole upper part and the one at the bottom. Heading,
// day, state and prompt start empty because they depend on the clock; the follow at the end fills
// them.
QWidget* EventTimeline::buildFocusCard(const TimelineEvent& event)
{
    auto* card = new SketchCardFrame;
    card->setCard(PraneStyle::accent(), 33, 20, true);
    auto* cardLayout = column(0);
    card->setLayout(cardLayout);
    const auto onAccent = PraneStyle::inkOnAccent;

    auto* upper = new PlainButton;
    upper->setObjectName(QStringLiteral("focusCard"));
    upper->setFocusRingOnAccent(8);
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
    // Set once: the event's time depends on the zone but not on the current moment, and setClock
    // has the rows drawn again.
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
    // The handler keeps its own copy of the event, since updateRows may replace the source while
    // the card is still shown. The button goes along as the opener, so that the focus returns to
    // it.
    connect(upper, &PlainButton::clicked, this, [this, event, upper] { openDetail(event, upper); });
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
    connect(open, &PraneButton::clicked, this, [this, event, open] { openDetail(event, open); });
    bottomLayout->addWidget(open, 0, Qt::AlignVCenter);
    cardLayout->addWidget(bottom);

    // The card is the owner because the labels captured here are inside it: once it is gone, tick
    // drops this update instead of writing to them.
    follow(card, event.date, [this, event, upper, heading, day, time, state, prompt](Date now) {
        heading->setText(TimelinePresenter::focusHeading(event, now));
        day->setText(TimelineClock::dayLabel(event.date, now, m_calendar));
        state->setText(TimelinePresenter::focusTimeState(event, now));
        prompt->setText(TimelinePresenter::focusPrompt(event, now));
        // Comes last, as it reads back the day and state texts set just above.
        upper->setAccessibleName(TimelinePresenter::spokenEvent(
            event, day->text() + QLatin1Char(' ') + time->text(), state->text()));
    });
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
    // The handler is tested on the press; without one the button stays visible and does nothing.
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
            // Sought again on the press, because the events can change while the replannable flag,
            // and with it the header row, stays equal. No sheet is involved, so the handler is
            // called directly, without the deferral chooseAction uses.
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
    FocusRing::setOutline(button, QMarginsF(), 16);
    // The seed is worked out once from the event's id and kept by the painting function, so each
    // repaint passes the same one.
    button->setBackground([seed = sketchSeed(event.id())](QPainter& painter, const QRectF& rect) {
        paintSketchCard(painter, rect, PraneStyle::card(), seed, 16, true);
    });
    auto* layout = row(16);
    layout->setContentsMargins(16, 16, 16, 16);
    button->setLayout(layout);

    auto* timeColumn = new QWidget;
    // The same width in every row, so that the rules and titles line up whatever the time and day
    // texts measure.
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
    connect(button, &PlainButton::clicked, this, [this, event, button] { openDetail(event, button); });
    // The button holds the labels captured here, so the update is dropped with it. The spoken name
    // carries the status text where the row shows its subtitle, and reads the day after it has
    // been set.
    follow(button, event.date, [this, event, button, day, time, subtitle](Date now) {
        day->setText(TimelineClock::dayLabel(event.date, now, m_calendar));
        subtitle->setText(TimelinePresenter::rowSubtitle(event, now));
        button->setAccessibleName(TimelinePresenter::spokenEvent(
            event, day->text() + QLatin1Char(' ') + time->text(), event.statusText(now)));
    });
    return button;
}

QWidget* EventTimeline::buildEndedGroup(const QList<TimelineEvent>& ended)
{
    auto* group = new DisclosureSection(QStringLiteral("已結束的共同安排"));
    group->setObjectName(QStringLiteral("endedShared"));
    // The events' buttons are made when the group first opens: closed, it costs its title alone.
    const auto fill = [this, group, ended] {
        // Opening the group a second time finds its buttons in place; without this check they
        // would be added again. The list of ended events is copied into the function, as the first
        // opening may come after the row's source has been replaced.
        if (group->contentLayout()->count() > 0)
            return;
        for (const TimelineEvent& event : ended) {
            auto* button = new WrappingPushButton(TimelinePresenter::endedEventTitle(event));
            auto* holder = new QWidget;
            auto* holderLayout = column(0);
            holderLayout->setContentsMargins(0, 8, 0, 8);
            holderLayout->addWidget(button, 0, Qt::AlignLeft);
            holder->setLayout(holderLayout);
            connect(
                button, &QPushButton::clicked, this, [this, event, button] { openDetail(event, button); });
            group->contentLayout()->addWidget(holder);
            // At once, not on the layout's later call, in a group already open.
            holder->show();
        }
    };
    // Connected before setExpanded below, so that a group restored to its open state is filled as
    // well.
    connect(group, &DisclosureSection::expandedChanged, this, [this, fill](bool expanded) {
        // Kept in the timeline rather than the group, so a group built anew is open or closed as
        // the last one was left.
        m_endedExpanded = expanded;
        if (expanded)
            fill();
    });
    group->setExpanded(m_endedExpanded);
    return group;
}

}
