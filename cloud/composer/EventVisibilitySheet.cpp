/*
 * Edits one event's privacy flag on a copy held in the sheet. Showing the sheet starts load(),
 * which takes the stored flag into m_isPrivate; the toggle then writes to that member, and save()
 * sends it to the service and dismisses the sheet on success. The service's change signals lead to
 * refresh(), which redraws the message, button and toggle from the current state. Both coroutines
 * can outlive the widget, so they look at guarded pointers again after waiting.
 */
#include "cloud/composer/EventVisibilitySheet.h"

#include "cloud/profile/ProfileServices.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/TimelineWidgets.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>

namespace prane {

using namespace TimelineWidgets;

EventVisibilitySheet::EventVisibilitySheet(ProfileServices* service, QString eventID, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_eventID(std::move(eventID))
{
    setAutoFillBackground(true);
    PraneStyle::followTheme(this);

    auto* layout = column(18);
    layout->setContentsMargins(24, 24, 24, 24);
    setLayout(layout);

    auto* header = row(8);
    header->addWidget(
        text(QStringLiteral("行程可見範圍"), PraneFont::size22(), PraneStyle::ink), 1, Qt::AlignVCenter);
    m_cancelButton = new QPushButton(QStringLiteral("取消"));
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { PraneDismiss(this)(); });
    header->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    m_toggle = new QCheckBox(QStringLiteral("這件事設為私人"));
    m_toggle->setFont(PraneFont::size16());
    m_toggle->setCursor(Qt::PointingHandCursor);
    // The member follows the toggle at once, so a refresh() set off by the service while the user
    // is editing finds both equal and leaves the choice alone.
    connect(m_toggle, &QCheckBox::toggled, this, [this](bool on) { m_isPrivate = on; });
    layout->addWidget(m_toggle);

    layout->addWidget(text(
        QStringLiteral("設為私人後，即使好友有分享權限，也看不到這件事；既有共同事件參與者的權限不受影響。"),
        PraneFont::size16(), PraneStyle::ink));

    m_messageLine = text({}, PraneFont::size12(), PraneStyle::ink);
    layout->addWidget(m_messageLine);

    m_saveButton = new PraneButton(ButtonLook::Primary, QStringLiteral("儲存可見範圍"));
    connect(m_saveButton, &PraneButton::clicked, this, [this] { save(); });
    layout->addWidget(m_saveButton);
    layout->addStretch(1);

    if (m_service) {
        connect(m_service, &ProfileServices::configurationChanged, this, &EventVisibilitySheet::refresh);
        connect(m_service, &ProfileServices::messageChanged, this, &EventVisibilitySheet::refresh);
        connect(m_service, &ProfileServices::busyChanged, this, &EventVisibilitySheet::refresh);
    }
    // Must come after the message line, save button and toggle exist, since it touches all three.
    // Without a service it leaves the save button disabled.
    refresh();
}

void EventVisibilitySheet::refresh()
{
    const QString message = m_service ? m_service->message() : QString();
    m_messageLine->setText(message);
    m_messageLine->setVisible(!message.isEmpty());
    m_saveButton->setEnabled(m_service && m_service->isAvailable() && !m_service->isBusy());
    if (m_toggle->isChecked() != m_isPrivate)
        m_toggle->setChecked(m_isPrivate);
}

QCoro::Task<> EventVisibilitySheet::load()
{
    QPointer<EventVisibilitySheet> self(this);
    QPointer<ProfileServices> service = m_service;
    if (!service)
        co_return;
    co_await service->load();
    // The sheet may have been closed or the service destroyed during the wait, and the lines below
    // use members of both.
    if (!self || !service)
        co_return;
    const std::optional<AccountJSON> record = service->visibility(m_eventID);
    // A missing record, or one without a boolean is_private, counts as not private. A toggle
    // changed while the read was under way is overwritten here.
    m_isPrivate = record && record->value(QStringLiteral("is_private")).boolValue().value_or(false);
    refresh();
    Q_EMIT loaded();
}

QCoro::Task<> EventVisibilitySheet::save()
{
    QPointer<EventVisibilitySheet> self(this);
    QPointer<ProfileServices> service = m_service;
    if (!service)
        co_return;
    const bool ok = co_await service->setVisibility(m_eventID, m_isPrivate);
    // A refused write leaves the sheet open with the user's choice intact, so saving can be tried
    // again.
    if (self && ok)
        PraneDismiss(this)();
}

QSize EventVisibilitySheet::sizeHint() const { return QSize(430, 350); }

void EventVisibilitySheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

}
