/*
 * Builds the settings for reminders and sound: a sound checkbox, the notification status, a button
 * that asks for access, and two that start and stop the chime. The widgets act on the store or the
 * window, and store signals bring the checkbox and the status line up to date. Each of those
 * connections has its own widget as context, so it ends when the content is destroyed.
 */
#include "app/sheets/RemindersSheet.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/sheets/SheetParts.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace prane {

QWidget* RemindersSheet::build()
{
    ContentView* view = &m_view;
    DeskStore* store = view->store();
    QVBoxLayout* layout = nullptr;
    // frame() sets `layout` through its reference, so it has to run before the first row is added.
    QWidget* sheet = SheetParts::frame(layout, { 440, 380 });
    layout->addWidget(SheetParts::header(
        QStringLiteral("提醒與聲音"), [view] { view->setFlag(&ContentViewState::showReminders, false); }));

    auto* sound = new QCheckBox(QStringLiteral("App 內鈴聲"));
    sound->setFont(PraneFont::iansui(14));
    sound->setChecked(store->soundEnabled());
    // The setting is flipped, not assigned, so the comparison is needed. When the store turns
    // sound off, the handler below unchecks the box, which emits toggled(false); the store already
    // says false, and flipping it again would turn sound back on.
    QObject::connect(sound, &QCheckBox::toggled, sound, [store](bool enabled) {
        if (enabled != store->soundEnabled())
            store->toggleSoundEnabled();
    });
    QObject::connect(store, &DeskStore::soundEnabledChanged, sound,
        [store, sound] { sound->setChecked(store->soundEnabled()); });
    layout->addWidget(sound);
    auto* notification
        = new PraneText(store->notificationStatus(), PraneFont::size16(), PraneStyle::secondaryInk);
    QObject::connect(store, &DeskStore::notificationStatusChanged, notification,
        [store, notification] { notification->setText(store->notificationStatus()); });
    layout->addWidget(notification);

    auto* allow = new PraneButton(ButtonLook::Primary, QStringLiteral("啟用系統通知"));
    QObject::connect(
        allow, &QAbstractButton::clicked, allow, [store] { store->requestNotificationAccess(); });
    layout->addWidget(allow);

    auto* chime = new QHBoxLayout;
    auto* preview = new PraneButton(ButtonLook::Quiet, QStringLiteral("試聽鈴聲"));
    QObject::connect(preview, &QAbstractButton::clicked, preview, [store] { store->startSound({}); });
    auto* stop = new PraneButton(ButtonLook::Quiet, QStringLiteral("停止鈴聲"));
    QObject::connect(stop, &QAbstractButton::clicked, stop, [view] { view->stopChime(); });
    chime->addWidget(preview);
    chime->addWidget(stop);
    chime->addStretch();
    layout->addLayout(chime);
    layout->addWidget(new PraneText(
        QStringLiteral("App 內鈴聲需要保持 App 運作；電腦睡眠時不會喚醒。停止鈴聲不會完成事件。"),
        PraneFont::size12(), PraneStyle::secondaryInk));
    // Takes up the spare height, so the rows stay together at the top.
    layout->addStretch();
    return sheet;
}

}
