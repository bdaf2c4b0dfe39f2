/*
 * Shows personal entries and the snapshot's shared events in one timeline and carries the user's
 * actions back. update() rebuilds the whole view; the store's changed signal, new personal
 * entries, a new clock and tick() all lead to it. handle() gives personal actions to the caller's
 * handler and shared ones to sendCommand() or respond(), whose coroutines can outlive the view and
 * so reach it through guarded pointers. update() and tick() share m_projectedAt and m_nextDue,
 * which tell when time alone makes the projection stale.
 */
#include "cloud/collaboration/UnifiedTimeline.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/PendingChangesPage.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/SharedTimelineProjection.h"
#include "cloud/profile/AvatarImage.h"
#include "cloud/profile/ProfileServices.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PlainButton.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"
#include "wire/ObjectLifetime.h"

#include <QBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <qcoro/qcorotask.h>

#include <memory>

namespace prane {

using TimelineWidgets::row;
using TimelineWidgets::text;

namespace UnifiedTimelineRules {

    // The store's state comes before the outcome of an action. While not ready, the store's
    // message is shown, with a prefix if nothing was ever read; a failed action's text shows once
    // the store is ready again, and the page's own notice when there is no such text.
    QString notice(bool ready, const QString& actionMessage, const QString& notice, const QString& message,
        bool lastRead)
    {
        if (!ready && lastRead)
            return message;
        if (!ready)
            return QStringLiteral("共同安排尚未載入。") + message;
        return actionMessage.isEmpty() ? notice : actionMessage;
    }

    QString responseFailure(const QString& profileMessage)
    {
        return profileMessage.isEmpty() ? ProfileServices::unconfirmedMessage() : profileMessage;
    }

}

UnifiedTimeline::UnifiedTimeline(SharedSpace* space, QList<TimelineEvent> personal, QString notice,
    bool homeOnly, std::function<void()> create, EventTimeline::ActionHandler personalAction, QWidget* parent)
    : QWidget(parent)
    , m_space(space)
    , m_personal(std::move(personal))
    , m_notice(std::move(notice))
    , m_homeOnly(homeOnly)
    , m_personalAction(std::move(personalAction))
    , m_now(&Date::now)
{
    // The pending-changes sheet is presented from the frame that holds the timeline's parts.
    auto* frame = new QWidget;
    TimelineWidgets::usePaper(frame);
    m_pendingSheet = new BottomModal(
        frame, [this]() -> QWidget* { return new PendingChangesPage(m_space); }, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pendingSheet);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_sendingLine = new QWidget;
    auto* sending = row(8);
    sending->setContentsMargins(0, 0, 0, 8);
    m_sendingLine->setLayout(sending);
    auto* bar = new QProgressBar;
    // An empty range makes QProgressBar a busy indicator, as no progress is known for a command.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 6);
    bar->setAccessibleName(QStringLiteral("正在更新安排…"));
    sending->addStretch(1);
    sending->addWidget(bar, 0, Qt::AlignVCenter);
    sending->addWidget(text(QStringLiteral("正在更新安排…"), PraneFont::size12(), PraneStyle::ink));
    sending->addStretch(1);
    m_sendingLine->hide();
    layout->addWidget(m_sendingLine);

    // It opens the pending-changes page, and looks like the control it is: a quiet sketched button.
    auto* banner = new PraneButton(ButtonLook::Quiet, QStringLiteral("有一項共用變更待確認"));
    banner->setCompact(true);
    banner->setLabelSize(12);
    banner->setSymbol(QStringLiteral("info.circle"));
    banner->setAccessibleName(QStringLiteral("有一項共用變更待確認"));
    m_banner = banner;
    // The button sits in a row of its own so that hiding the row also removes the 10 pixels below
    // it.
    m_bannerRow = new QWidget;
    auto* bannerLayout = row(0);
    bannerLayout->setContentsMargins(0, 0, 0, 10);
    m_bannerRow->setLayout(bannerLayout);
    bannerLayout->addWidget(m_banner, 0, Qt::AlignHCenter);
    m_bannerRow->hide();
    layout->addWidget(m_bannerRow);

    m_timeline = new EventTimeline(
        {}, QString(), homeOnly, [this](const TimelineEvent&) { return avatar(); }, std::move(create),
        [this](const TimelineEvent& event, TimelineAction action) { handle(event, action); });
    layout->addWidget(m_timeline, 1);

    connect(m_banner, &PlainButton::clicked, this, [this] { m_pendingSheet->setPresented(true); });

    // The store emits changed after each of its more specific signals, so this one connection
    // covers snapshot, readiness, message and pending command.
    if (space)
        connect(space, &SharedSpace::changed, this, &UnifiedTimeline::update);
    // Must come last: update() writes to the timeline, the banner row and the sending line without
    // checking that they exist.
    update();
}

// The open box is a child widget, destroyed after this body has run and the members are gone.
// Disconnecting it first keeps its signals from calling keepEvent() on a half-destroyed view.
UnifiedTimeline::~UnifiedTimeline()
{
    if (m_confirmation)
        m_confirmation->disconnect(this);
}

void UnifiedTimeline::setPersonal(const QList<TimelineEvent>& personal)
{
    m_personal = personal;
    update();
}

void UnifiedTimeline::setClock(std::function<Date()> now, Calendar calendar)
{
    // m_now copies the function before the next line moves it away. An empty one means the system
    // clock here.
    m_now = now ? now : std::function<Date()>(&Date::now);
    m_timeline->setClock(std::move(now), std::move(calendar));
    update();
}

void UnifiedTimeline::tick()
{
    // A projection changes with the clock alone when a shared event's time comes, or when the clock
    // is set back; the timeline's clock texts turn with the same reading's minute.
    const Date now = m_now();
    // With a projection made at 09:58 and the next event at 10:00, a tick at 09:59 rebuilds
    // nothing, one at 10:00 does, and so does one at 09:30 after the clock was set back.
    if (now < m_projectedAt || (m_nextDue && !(now < *m_nextDue)))
        update();
    m_timeline->clockMoved();
}

void UnifiedTimeline::update()
{
    QList<TimelineEvent> entries = m_personal;
    m_projectedAt = m_now();
    m_nextDue.reset();
    if (m_space) {
        const QList<TimelineEvent> shared = SharedTimelineProjection::events(m_space->snapshot(), m_projectedAt);
        // Finds the earliest shared event strictly after the projection: at 09:00, events at
        // 08:00, 11:00 and 10:00 give 10:00. One at exactly 09:00 already reads as due and needs
        // no later rebuild. Without a future event m_nextDue stays empty.
        for (const TimelineEvent& event : shared)
            if (m_projectedAt < event.date && (!m_nextDue || event.date < *m_nextDue))
                m_nextDue = event.date;
        entries += shared;
        m_timeline->setNotice(UnifiedTimelineRules::notice(
            m_space->ready(), m_actionMessage, m_notice, m_space->message(), m_space->showsLastRead()));
        m_bannerRow->setVisible(m_space->pending().has_value());
    }
    m_timeline->setEvents(entries);
    m_sendingLine->setVisible(m_sending);
}

// Makes a new avatar of the signed-in user on each call, without a parent; it is the same person
// whichever entry asks.
QWidget* UnifiedTimeline::avatar() const
{
    if (!m_space)
        return nullptr;
    return new AvatarImage(m_space->profileServices(),
        m_space->snapshot().value(QStringLiteral("user_id")).stringValue().value_or(QString()),
        QStringLiteral("我"));
}

void UnifiedTimeline::handle(const TimelineEvent& event, TimelineAction action)
{
    if (!event.shared) {
        if (m_personalAction)
            m_personalAction(event, action);
        return;
    }
    // Completing or skipping is the user's own answer and goes through the profile services. The
    // others change the event for both sides and are store commands with the version from the
    // snapshot the entry was built from.
    switch (action) {
    case TimelineAction::cancel:
        askToCancel(event);
        break;
    case TimelineAction::complete:
    case TimelineAction::skip:
        respond(event, action == TimelineAction::complete);
        break;
    case TimelineAction::accept:
        sendCommand(CollaborationWire::acceptEvent(event.rawID, event.version));
        break;
    case TimelineAction::decline:
        sendCommand(CollaborationWire::declineEvent(event.rawID, event.version));
        break;
    default:
        break;
    }
}

void UnifiedTimeline::askToCancel(const TimelineEvent& event)
{
    // Keeps a copy, because update() may replace the entries while the box is open. It is set
    // before the test below, so a box already on screen acts on the event asked about last.
    m_cancelling = event;
    if (m_confirmation && m_confirmation->isVisible())
        return;
    const QString title = QStringLiteral("取消雙方的共同安排？");
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("這會結束雙方的這次安排，並保留取消狀態。"));
    QPushButton* cancel = box->addButton(QStringLiteral("取消共同安排"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("保留安排"), QMessageBox::RejectRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::buttonClicked, this, [this, cancel](QAbstractButton* button) {
        if (button == cancel)
            confirmCancel();
        else
            keepEvent();
    });
    // Escape or the window's close button: closed by other means.
    connect(box, &QMessageBox::rejected, this, &UnifiedTimeline::keepEvent);
    m_confirmation = box;
    box->open();
}

// Takes the event out of m_cancelling as it sends, so a second call finds nothing and one
// confirmation can't send two commands.
void UnifiedTimeline::confirmCancel()
{
    if (const auto event = std::exchange(m_cancelling, std::nullopt))
        sendCommand(CollaborationWire::cancelEvent(event->rawID, event->version));
    // The member is emptied before close(), since closing a dialog can emit rejected and so enter
    // keepEvent(); that call then finds no event and no box.
    if (auto* box = std::exchange(m_confirmation, nullptr).data())
        box->close();
}

void UnifiedTimeline::keepEvent()
{
    m_cancelling.reset();
    if (auto* box = std::exchange(m_confirmation, nullptr).data())
        box->close();
}

// Sends one command at a time for this view; a further one is dropped, not queued, until the first
// has ended.
void UnifiedTimeline::sendCommand(AccountJSON::Object command)
{
    if (m_sending || !m_space)
        return;
    // The lambda captures nothing and takes its state as parameters: those are copied into the
    // coroutine, while the lambda object itself is gone after this statement.
    [](QPointer<UnifiedTimeline> self, QPointer<SharedSpace> space,
        AccountJSON::Object command) -> QCoro::Task<> {
        // Only this view's own commands show the sending line; the store guards the rest.
        self->m_sending = true;
        self->update();
        // This may take a while: the store first waits for an operation already running. Both the
        // view and the store can be deleted meanwhile.
        const bool sent = co_await space->send(std::move(command));
        PRANE_CO_RETURN_UNLESS_ALIVE(self);
        // Success clears an earlier failure text. A false result can also mean that the command
        // was confirmed but the refresh after it failed; the store's message tells which.
        self->m_actionMessage = sent || !space ? QString() : space->message();
        self->m_sending = false;
        self->update();
    }(this, m_space, std::move(command));
}

// Unlike sendCommand(), this neither tests nor sets m_sending, so no sending line appears. The
// event is passed by value because the caller's reference may not last until the answer arrives.
void UnifiedTimeline::respond(const TimelineEvent& event, bool completed)
{
    if (!m_space)
        return;
    [](QPointer<UnifiedTimeline> self, QPointer<SharedSpace> space, TimelineEvent event,
        bool completed) -> QCoro::Task<> {
        QPointer<ProfileServices> profile = space->profileServices();
        if (!profile)
            co_return;
        const bool answered = co_await profile->respond(event, completed);
        // Without the store there is nothing to read again.
        if (!space)
            co_return;
        // The refresh below belongs to the response, not to this view: a view rebuilt meanwhile
        // (switching pages) still gets the store read again.
        if (self) {
            self->m_actionMessage = answered
                ? QString()
                : UnifiedTimelineRules::responseFailure(profile ? profile->message() : QString());
            self->update();
        }
        // refresh() returns at once while the store is busy, so calling it now would lose the
        // second reading. A one-time listener waits instead; its context is the store, so it
        // outlives this view but not the store. The connection sits in a shared pointer because
        // the lambda needs the handle that connect() returns only afterwards.
        if (answered && space->busy()) {
            // A refresh already under way may have read the events before this response was
            // applied: read them once more when it ends.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(space, &SharedSpace::busyChanged, space, [space = space.data(), once] {
                // busyChanged also fires when an operation begins; the end is what counts.
                if (space->busy())
                    return;
                // Disconnected before the refresh, which changes busy itself and would otherwise
                // call this listener again.
                QObject::disconnect(*once);
                QCoro::connect(space->refresh(), space, [] {});
            });
            co_return;
        }
        // Runs after a failed answer too, so the entries show what the service holds; if the store
        // is busy then, the call does nothing.
        co_await space->refresh();
    }(this, m_space, event, completed);
}

}
