/*
 * Shows the replanning sheet as one widget with two steps, editing and reviewing, over a single
 * list of changes. The controls write into that list through setRowDate and setRowSkip,
 * showEntries swaps the entries when the step changes, and refresh brings the title, buttons,
 * error and progress in line with the state. The primary button checks the changed rows on both
 * steps; the first press moves on to the review, the second starts the save coroutine. The list is
 * filled once in the constructor and neither grows nor shrinks afterwards, so row indexes stay
 * valid for the life of the sheet.
 */
#include "ui-kit/timeline/ReplanningView.h"

#include "ui-kit/time/TimelineClock.h"
#include "ui-kit/timeline/Replanning.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include "ui-kit/lists/FirstFitLayout.h"
#include "ui-kit/lists/KeyedRows.h"
#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include "wire/Error.h"
#include "wire/ObjectLifetime.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>

namespace prane {

using namespace TimelineWidgets;

ReplanningView::ReplanningView(const ReplanningDraft& draft, SaveOperation save, QWidget* parent)
    : ReplanningView(draft.events, std::move(save), parent)
{
}

ReplanningView::ReplanningView(const QList<TimelineEvent>& events, SaveOperation save, QWidget* parent)
    : QWidget(parent)
    , m_changes(Replanning::rows(events))
    , m_save(std::move(save))
    , m_now(&Date::now)
    , m_calendar(Calendar::system())
{
    m_column = scrollingPage(this);

    auto* stack = new QVBoxLayout(m_column);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(18);
    m_title = text({}, PraneFont::iansui(22), PraneStyle::ink);
    stack->addWidget(m_title);
    stack->addWidget(text(QStringLiteral("只調整自己的安排，共同事件保留原時間。一次最多調整 20 件。"),
        PraneFont::iansui(12), PraneStyle::secondaryInk));
    // Decided once here, as no row is added or removed later.
    if (m_changes.isEmpty()) {
        stack->addWidget(text(QStringLiteral("目前沒有可重排的私人安排；待同步的變更請先從帳號頁處理。"),
            font(), PraneStyle::ink));
    }
    m_entries = column(18);
    stack->addLayout(m_entries);
    m_rows = std::make_unique<KeyedRows>(m_entries);

    m_errorText = text({}, font(), PraneStyle::ink);
    m_errorText->setObjectName(QStringLiteral("replanError"));
    stack->addWidget(m_errorText);

    m_progress = new QWidget;
    auto* progressLayout = row();
    m_progress->setLayout(progressLayout);
    auto* bar = new QProgressBar;
    // A range of 0 to 0 makes the bar a busy indicator, as the save reports no progress in steps.
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    progressLayout->addWidget(bar);
    progressLayout->addWidget(text(QStringLiteral("正在保存整批調整…"), font(), PraneStyle::ink), 1);
    stack->addWidget(m_progress);

    auto* buttons = new FirstFitLayout;
    auto* cancelButton = new PraneButton(ButtonLook::Quiet, QStringLiteral("取消"));
    m_continue = new PraneButton(ButtonLook::Quiet, QStringLiteral("繼續修改"));
    m_primary = new PraneButton(ButtonLook::Primary);
    m_primary->setObjectName(QStringLiteral("replanPrimary"));
    buttons->addWidget(cancelButton);
    buttons->addWidget(m_continue);
    buttons->addWidget(m_primary);
    stack->addLayout(buttons);
    stack->addStretch(1);

    connect(cancelButton, &PraneButton::clicked, this, &ReplanningView::cancel);
    connect(m_continue, &PraneButton::clicked, this, &ReplanningView::continueEditing);
    connect(m_primary, &PraneButton::clicked, this, &ReplanningView::pressPrimary);
    showEntries();
}

ReplanningView::~ReplanningView() = default;

// The values given to the keyed rows don't include the clock or calendar, so a new one wouldn't
// show as a change. Clearing first makes showEntries build every entry against the new pair,
// including review texts, which depend on the time zone.
void ReplanningView::setClock(std::function<Date()> now, Calendar calendar)
{
    m_now = std::move(now);
    m_calendar = std::move(calendar);
    m_rows->clear();
    showEntries();
}

int ReplanningView::rowIndex(const QString& id) const
{
    for (int index = 0; index < m_changes.size(); ++index) {
        if (m_changes[index].id() == id)
            return index;
    }
    return -1;
}

QWidget* ReplanningView::entry(const QString& id) const
{
    // The key carries the current step, so an id finds only the entry of the step on screen.
    return m_rows->widget((m_reviewing ? QStringLiteral("review/") : QStringLiteral("edit/")) + id);
}

PlanningTimePicker* ReplanningView::picker(const QString& id) const
{
    QWidget* shown = m_reviewing ? nullptr : entry(id);
    return shown ? shown->findChild<PlanningTimePicker*>() : nullptr;
}

void ReplanningView::setRowDate(int row, Date date)
{
    // An id that rowIndex cannot find arrives here as -1 and is dropped. Edits during a save are
    // dropped too, so the list stays equal to what was handed to the operation.
    if (row < 0 || row >= m_changes.size() || m_saving)
        return;
    m_changes[row].date = date;
    if (PlanningTimePicker* shown = picker(m_changes[row].id()))
        shown->refresh();
    refresh();
}

// Reached both from the check box's signal and from direct calls. The test for an unchanged value
// makes a repeated call harmless.
void ReplanningView::setRowSkip(int row, bool skip)
{
    if (row < 0 || row >= m_changes.size() || m_saving || m_changes[row].skip == skip)
        return;
    m_changes[row].skip = skip;
    if (QWidget* shown = m_reviewing ? nullptr : entry(m_changes[row].id())) {
        if (auto* box = shown->findChild<QCheckBox*>(); box && box->isChecked() != skip) {
            // Without the blocker, setChecked would emit toggled and enter this method again for a
            // change already stored.
            const QSignalBlocker quiet(box);
            box->setChecked(skip);
        }
        showPicker(shown, m_changes[row]);
    }
    refresh();
}

// The check runs on both presses because time passes between them. A row moved to 15:00 and
// reviewed at 14:58 is refused when applied at 15:01, and the sheet stays on the review step with
// the message shown.
void ReplanningView::pressPrimary()
{
    if (m_saving)
        return;
    const QList<PlanChange> changed = Replanning::changedRows(m_changes);
    m_error = Replanning::check(changed, m_now(), m_calendar);
    if (m_error) {
        refresh();
        return;
    }
    if (!m_reviewing) {
        m_reviewing = true;
        showEntries();
        return;
    }
    // Set before runSave, because the coroutine runs at once up to its first suspension. An
    // operation that finishes without waiting resets the flag inside that call, and setting it
    // afterwards would leave the sheet busy.
    m_saving = true;
    modalBusy(this, true);
    refresh();
    runSave(changed);
}

// Every outcome ends up in `message`: nothing for success, otherwise the operation's own text, the
// error's description or a general sentence. As exceptions are turned into text too, the busy
// state is always lifted while the sheet still exists.
QCoro::Task<> ReplanningView::runSave(QList<PlanChange> changed)
{
    QPointer<ReplanningView> self(this);
    // The frame keeps its own copy of the operation: it must outlive the wait.
    const SaveOperation save = m_save;
    std::optional<QString> message;
    try {
        message = co_await save(std::move(changed));
    } catch (const Error& error) {
        message = error.description();
    } catch (...) {
        message = QStringLiteral("未保存，請重新查看安排。");
    }
    // The sheet may have been destroyed during the wait, so no member may be touched before this
    // line.
    PRANE_CO_RETURN_UNLESS_ALIVE(self);
    m_error = message;
    m_saving = false;
    modalBusy(this, false);
    refresh();
    // After a failure the sheet stays on the review step with its changes kept, so the same rows
    // can be applied again.
    if (!m_error)
        PraneDismiss(this)();
}

void ReplanningView::continueEditing()
{
    if (m_saving || !m_reviewing)
        return;
    // Only the step and the message are reset; the dates and skips chosen so far remain in the
    // list.
    m_reviewing = false;
    m_error.reset();
    showEntries();
}

void ReplanningView::cancel() { PraneDismiss(this)(); }

QWidget* ReplanningView::makeEditEntry(const QString& id)
{
    auto* entry = new QWidget;
    entry->setObjectName(id);
    auto* layout = column(10);
    entry->setLayout(layout);
    // The id must belong to a row, as the index is used without a test. The reference holds while
    // the entry is built because nothing here writes to the list.
    const PlanChange& change = m_changes[rowIndex(id)];
    layout->addWidget(text(change.original.title, PraneFont::iansui(17), PraneStyle::ink));
    auto* skip = new QCheckBox(QStringLiteral("今天先不做"));
    // Set before the connection is made, so restoring a stored tick doesn't count as an edit.
    skip->setChecked(change.skip);
    connect(skip, &QCheckBox::toggled, this, [this, id](bool on) { setRowSkip(rowIndex(id), on); });
    layout->addWidget(skip);
    layout->addWidget(new TicketPerforation);
    showPicker(entry, change);
    return entry;
}

// Brings the entry to the state its row asks for, whether it was just built or has its tick
// changed later; calling it again with the same state does nothing. The entry's layout must be a
// box layout for the cast to hold.
void ReplanningView::showPicker(QWidget* entry, const PlanChange& change)
{
    auto* layout = static_cast<QBoxLayout*>(entry->layout());
    PlanningTimePicker* shown = entry->findChild<PlanningTimePicker*>();
    if (change.skip) {
        if (shown) {
            // Out of the entry at once; deleted later, as it may be what sent the signal.
            shown->hide();
            // findChild no longer sees a detached picker, so unticking the box right away builds a
            // new one instead of finding the one awaiting deletion.
            shown->setParent(nullptr);
            shown->deleteLater();
        }
        return;
    }
    if (shown)
        return;
    // The id is captured rather than the change or its index, so each read and write looks up the
    // row in the current list.
    const QString id = change.id();
    // Without a fixed now: the picker reads the sheet's clock at each use. A picker taken out of
    // its row waits for deletion with its timer still running, so it reaches the sheet guarded.
    const QPointer<ReplanningView> self(this);
    auto* picker = new PlanningTimePicker(
        Binding<Date> { [self, id] { return self ? self->m_changes.value(self->rowIndex(id)).date : Date(); },
            [self, id](const Date& date) {
                if (self)
                    self->setRowDate(self->rowIndex(id), date);
            } },
        std::nullopt, nullptr, [self] { return self ? self->m_now() : Date::now(); },
        [self] { return self ? self->m_calendar : Calendar::system(); });
    // Below the title and the check box, above the divider.
    layout->insertWidget(2, picker);
}

QWidget* ReplanningView::makeReviewEntry(const PlanChange& change)
{
    auto* entry = new QWidget;
    entry->setObjectName(change.id());
    auto* layout = column(10);
    entry->setLayout(layout);
    layout->addWidget(text(change.original.title, PraneFont::iansui(17), PraneStyle::ink));
    layout->addWidget(
        text(Replanning::reviewText(change, m_calendar.timeZone()), PraneFont::iansui(16), PraneStyle::ink));
    layout->addWidget(new TicketPerforation);
    return entry;
}

void ReplanningView::showEntries()
{
    QList<KeyedRows::Row> rows;
    for (const PlanChange& change : std::as_const(m_changes)) {
        const QString id = change.id();
        if (!m_reviewing) {
            // The edit entry follows its row in place, so it is never built again while shown.
            rows << KeyedRows::row<bool>(
                QStringLiteral("edit/") + id, true, [this, id](bool) { return makeEditEntry(id); });
        } else if (change.isChanged()) {
            // The change itself is the row's value here, so a review entry is tied to the dates
            // and skip it displays.
            rows << KeyedRows::row<PlanChange>(QStringLiteral("review/") + id, change,
                [this](const PlanChange& shown) { return makeReviewEntry(shown); });
        }
    }
    m_rows->setRows(rows);
    refresh();
}

void ReplanningView::refresh()
{
    m_title->setText(m_reviewing ? QStringLiteral("確認接下來的安排") : QStringLiteral("重排接下來"));
    m_primary->setLabelText(m_reviewing ? QStringLiteral("套用這次調整") : QStringLiteral("查看調整結果"));
    // Only an empty set of changes disables the button; too many changes or a time out of range
    // are reported by the check after a press.
    m_primary->setEnabled(!Replanning::changedRows(m_changes).isEmpty());
    m_continue->setVisible(m_reviewing);
    m_errorText->setText(m_error.value_or(QString()));
    m_errorText->setVisible(m_error.has_value());
    m_progress->setVisible(m_saving);
    // Disabling the column covers the entries and all three buttons at once, since they all sit
    // inside it.
    m_column->setEnabled(!m_saving);
}

}
