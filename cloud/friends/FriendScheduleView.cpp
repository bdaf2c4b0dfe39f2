/*
 * Polls a friend's schedule in a coroutine while the widget is visible and redraws from the latest
 * answer. showEvent starts a loop with the current m_generation; stopCycle raises that number, so
 * an older loop ends at its next check. Each completed round stores an answer or an error and
 * calls refresh, which writes the members into the widgets. saveShare runs beside the loop as its
 * own coroutine and reports through the same m_error.
 */
#include "cloud/friends/FriendScheduleView.h"

#include "cloud/profile/ProfileServices.h"
#include "ui-kit/pickers/ChoiceWheel.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"
#include "wire/ObjectLifetime.h"

#include <QBoxLayout>

#include <qcoro/qcorotimer.h>

namespace prane {

using namespace TimelineWidgets;

FriendScheduleView::FriendScheduleView(
    ProfileServices* service, QString friendship, QString owner, QString name, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_friendship(std::move(friendship))
    , m_owner(std::move(owner))
    , m_name(std::move(name))
{
    auto* layout = column(16);
    setLayout(layout);
    m_title = text(QString(), PraneFont::size17(), PraneStyle::ink);
    layout->addWidget(m_title);
    m_errorLine = text({}, PraneFont::size12(), PraneStyle::ink);
    layout->addWidget(m_errorLine);

    m_content = new QWidget;
    auto* content = column(16);
    m_content->setLayout(content);
    m_note = text(QString::fromUtf8(FriendSchedule::commonOnlyNote), PraneFont::size12(), PraneStyle::ink);
    content->addWidget(m_note);
    m_rows = column(16);
    content->addLayout(m_rows);
    m_empty = text(QString::fromUtf8(FriendSchedule::emptyText), PraneFont::size12(), PraneStyle::ink);
    content->addWidget(m_empty);
    m_shareHeading = text(QString(), PraneFont::size17(), PraneStyle::ink);
    content->addWidget(m_shareHeading);
    // The wheel keeps its value in m_scope through the binding. A value taken from the service
    // therefore appears at the next m_wheel->refresh(), while a move by the user goes through
    // choose(), which stops later cycles from replacing it.
    m_wheel = new ChoiceWheel(QStringLiteral("分享範圍"),
        { { QStringLiteral("僅共同事件"), QStringLiteral("no") },
            { QStringLiteral("今天與明天的行程"), QStringLiteral("yes") } },
        Binding<QString> { [this] { return m_scope.share ? QStringLiteral("yes") : QStringLiteral("no"); },
            [this](const QString& value) { m_scope.choose(value == QStringLiteral("yes")); } });
    content->addWidget(m_wheel);
    content->addWidget(
        text(QString::fromUtf8(FriendSchedule::scopeNote), PraneFont::size12(), PraneStyle::ink));
    m_save = new PraneButton(ButtonLook::Primary, QStringLiteral("儲存分享設定"));
    // The returned task may be dropped: a QCoro task starts at once and runs on without its Task
    // object.
    connect(m_save, &PraneButton::clicked, this, [this] { saveShare(); });
    content->addWidget(m_save);
    layout->addWidget(m_content);
    layout->addStretch(1);

    if (m_service) {
        connect(m_service, &ProfileServices::busyChanged, this, &FriendScheduleView::refresh);
        connect(m_service, &ProfileServices::configurationChanged, this, &FriendScheduleView::refresh);
    }
    setName(m_name);
    refresh();
}

FriendScheduleView::~FriendScheduleView() { stopCycle(); }

void FriendScheduleView::setName(const QString& name)
{
    m_name = name;
    m_title->setText(m_name + QStringLiteral("的行程"));
    m_shareHeading->setText(QStringLiteral("我分享給") + m_name + QStringLiteral("的內容"));
}

void FriendScheduleView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A second show event without a hide in between would otherwise leave two loops running. With
    // generation 4 active, this makes it 5: the old loop ends and the new one carries 5.
    stopCycle();
    cycle(m_generation);
}

void FriendScheduleView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stopCycle();
}

void FriendScheduleView::stopCycle()
{
    ++m_generation;
    // Restarting with 0 makes the timer fire at the next pass of the event loop, so the coroutine
    // resumes and ends. Stopping the timer instead would leave it suspended for good.
    if (m_wait)
        m_wait->start(0);
}

QCoro::Task<> FriendScheduleView::cycle(quint64 generation)
{
    QPointer<FriendScheduleView> self(this);
    // Tests that the view is alive before reading its member. It has to be asked after each wait,
    // before the coroutine touches the view again.
    const auto current = [&self, generation] { return self && self->m_generation == generation; };
    while (current()) {
        QPointer<ProfileServices> service = m_service;
        if (!service)
            co_return;
        co_await service->load();
        if (!current())
            co_return;
        std::optional<AccountJSON> answer;
        try {
            answer = co_await service->schedule(m_friendship);
        } catch (...) {
            // Any failure reads as a schedule that is not available now.
        }
        if (!current())
            co_return;
        if (answer) {
            m_result = *answer;
            m_loaded = true;
            m_error.clear();
            m_scope.cycleSucceeded(service && service->isAvailable(),
                service ? service->share(m_friendship, m_owner) : std::nullopt);
        } else {
            // The old rows are dropped and the content hidden, so an outdated schedule does not
            // stay on screen. m_scope is left alone, which keeps a choice not yet saved.
            m_result = AccountJSON();
            m_loaded = false;
            m_error = QString::fromUtf8(FriendSchedule::unavailableText);
        }
        ++m_cycles;
        refresh();
        Q_EMIT cycleEnded();
        // A slot connected to cycleEnded may have hidden or destroyed the view.
        if (!current())
            co_return;

        QTimer wait;
        wait.setSingleShot(true);
        // Qt's default coarse timer may be off by 5 percent, which is 750 ms on the default 15000.
        wait.setTimerType(Qt::PreciseTimer);
        m_wait = &wait;
        // The wait starts after the round has ended, so rounds do not overlap: with 3 s of
        // requests and the default interval, they begin 18 s apart.
        wait.start(m_cycleMilliseconds);
        co_await qCoro(wait).waitForTimeout();
    }
}

QCoro::Task<> FriendScheduleView::saveShare()
{
    QPointer<FriendScheduleView> self(this);
    QPointer<ProfileServices> service = m_service;
    if (!service)
        co_return;
    const bool ok = co_await service->setSharing(m_friendship, m_owner, m_scope.share);
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    // The line for errors also carries the success text; the next successful cycle clears it.
    m_error = ok ? QString::fromUtf8(FriendSchedule::savedText) : service ? service->message() : QString();
    refresh();
}

void FriendScheduleView::refresh()
{
    m_errorLine->setText(m_error);
    m_errorLine->setVisible(!m_error.isEmpty());
    m_content->setVisible(m_loaded);
    m_note->setVisible(FriendSchedule::showsCommonOnlyNote(m_result));
    rebuildRows();
    m_wheel->refresh();
    m_save->setEnabled(
        m_service && FriendSchedule::saveEnabled(m_service->isBusy(), m_service->isAvailable()));
}

// Runs at every refresh but replaces the cards only when the rows differ. Rows hold finished text,
// so a changed system time zone counts as a difference too.
void FriendScheduleView::rebuildRows()
{
    const QList<FriendSchedule::Row> rows = FriendSchedule::rows(m_result, QTimeZone::systemTimeZone());
    m_empty->setVisible(rows.isEmpty());
    if (m_rowsBuilt && rows == m_shownRows)
        return;
    m_rowsBuilt = true;
    m_shownRows = rows;
    clearLayout(m_rows);
    m_rowWidgets.clear();
    for (const FriendSchedule::Row& row : rows) {
        auto* card = new SketchCardFrame;
        card->setCard(PraneStyle::cardFill(), 61, 16, true);
        auto* lines = column(5);
        lines->setContentsMargins(14, 14, 14, 14);
        card->setLayout(lines);
        lines->addWidget(text(row.title, PraneFont::size15(), PraneStyle::ink));
        if (row.time)
            lines->addWidget(text(*row.time, PraneFont::size12(), PraneStyle::ink));
        lines->addWidget(text(row.status, PraneFont::size12(), PraneStyle::ink));
        m_rows->addWidget(card);
        m_rowWidgets.append(card);
    }
}

}
