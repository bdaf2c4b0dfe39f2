#include "ui-kit/timeline/ReplanningView.h"

#include "ui-kit/timeline/Replanning.h"
#include "ui-kit/style/TimelineClock.h"
#include "ui-kit/style/TimelineWidgets.h"

#include "ui-kit/pickers/PlanningTimePicker.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/FirstFitLayout.h"
#include "ui-kit/style/PraneButton.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/PraneText.h"

#include "wire/Error.h"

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
    if (m_changes.isEmpty()) {
        stack->addWidget(text(QStringLiteral("目前沒有可重排的私人安排；待同步的變更請先從帳號頁處理。"),
            font(), PraneStyle::ink));
    }
    m_entries = column(18);
    stack->addLayout(m_entries);

    m_errorText = text({}, font(), PraneStyle::ink);
    m_errorText->setObjectName(QStringLiteral("replanError"));
    stack->addWidget(m_errorText);

    m_progress = new QWidget;
    auto* progressLayout = row();
    m_progress->setLayout(progressLayout);
    auto* bar = new QProgressBar;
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
    rebuildEntries();
}

void ReplanningView::setClock(std::function<Date()> now, Calendar calendar)
{
    m_now = std::move(now);
    m_calendar = std::move(calendar);
    rebuildEntries();
}

void ReplanningView::setRowDate(int row, Date date)
{
    if (row < 0 || row >= m_changes.size() || m_saving)
        return;
    m_changes[row].date = date;
    refresh();
}

void ReplanningView::setRowSkip(int row, bool skip)
{
    if (row < 0 || row >= m_changes.size() || m_saving || m_changes[row].skip == skip)
        return;
    m_changes[row].skip = skip;
    rebuildEntries();
}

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
        rebuildEntries();
        return;
    }
    m_saving = true;
    modalBusy(this, true);
    refresh();
    runSave(changed);
}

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
    if (!self)
        co_return;
    m_error = message;
    m_saving = false;
    modalBusy(this, false);
    refresh();
    if (!m_error)
        PraneDismiss(this)();
}

void ReplanningView::continueEditing()
{
    if (m_saving || !m_reviewing)
        return;
    m_reviewing = false;
    m_error.reset();
    rebuildEntries();
}

void ReplanningView::cancel() { PraneDismiss(this)(); }

void ReplanningView::rebuildEntries()
{
    clearLayout(m_entries);
    const QTimeZone zone = m_calendar.timeZone();
    for (int index = 0; index < m_changes.size(); ++index) {
        const PlanChange& change = m_changes[index];
        if (m_reviewing && !change.isChanged())
            continue;
        auto* entry = new QWidget;
        entry->setObjectName(change.id());
        auto* layout = column(10);
        entry->setLayout(layout);
        layout->addWidget(text(change.original.title, PraneFont::iansui(17), PraneStyle::ink));
        if (m_reviewing) {
            layout->addWidget(
                text(Replanning::reviewText(change, zone), PraneFont::iansui(16), PraneStyle::ink));
        } else {
            auto* skip = new QCheckBox(QStringLiteral("今天先不做"));
            skip->setChecked(change.skip);
            connect(skip, &QCheckBox::toggled, this, [this, index](bool on) { setRowSkip(index, on); });
            layout->addWidget(skip);
            if (!change.skip) {
                layout->addWidget(new PlanningTimePicker(
                    Binding<Date> { [this, index] { return m_changes.value(index).date; },
                        [this, index](const Date& date) { setRowDate(index, date); } },
                    std::nullopt, nullptr, m_now, [this] { return m_calendar; }));
            }
        }
        layout->addWidget(new InkRule(Qt::Horizontal));
        m_entries->addWidget(entry);
    }
    refresh();
}

void ReplanningView::refresh()
{
    m_title->setText(m_reviewing ? QStringLiteral("確認接下來的安排") : QStringLiteral("重排接下來"));
    m_primary->setLabelText(m_reviewing ? QStringLiteral("套用這次調整") : QStringLiteral("查看調整結果"));
    m_primary->setEnabled(!Replanning::changedRows(m_changes).isEmpty());
    m_continue->setVisible(m_reviewing);
    m_errorText->setText(m_error.value_or(QString()));
    m_errorText->setVisible(m_error.has_value());
    m_progress->setVisible(m_saving);
    m_column->setEnabled(!m_saving);
}

}
