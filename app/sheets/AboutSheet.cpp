/*
 * Puts the sheet's widgets together from top to bottom in a layout that the frame supplies. The
 * text is read once, at build time; the conversation status alone goes on following its source,
 * through a signal of the store. Closing runs through the view's state: the header's callback
 * clears the same showAbout flag that the sheet was constructed with.
 */
#include "app/sheets/AboutSheet.h"

#include "app/ContentView.h"
#include "app/DeskStore.h"
#include "app/sheets/SheetParts.h"
#include "cloud/environment/CloudEnvironment.h"
#include "platform/Bundle.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PraneText.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace prane {

QWidget* AboutSheet::build()
{
    ContentView* view = &m_view;
    DeskStore* store = view->store();
    // Starts null and is filled in by frame(), so no row can be added before that call.
    QVBoxLayout* layout = nullptr;
    QWidget* sheet = SheetParts::frame(layout, { 440, 400 });
    layout->addWidget(SheetParts::header(
        QStringLiteral("關於普蘭"), [view] { view->setFlag(&ContentViewState::showAbout, false); }));
    layout->addWidget(new PraneText(QStringLiteral("普蘭 DivavOzaz"), PraneFont::size20(), PraneStyle::ink));
    layout->addWidget(new PraneText(
        WindowRules::versionText(Bundle::main().stringValue(QStringLiteral("CFBundleShortVersionString"))),
        PraneFont::iansui(14), PraneStyle::ink));
    layout->addWidget(new PraneText(
        CloudEnvironment::current().serviceNote(), PraneFont::size16(), PraneStyle::secondaryInk));

    const QUrl privacy = WindowRules::privacyAddress(CloudEnvironment::stagingBaseAddress());
    auto* link = new QPushButton(QStringLiteral("隱私政策"));
    link->setFlat(true);
    link->setFont(PraneFont::iansui(14));
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; text-decoration: underline; "
                                       "text-align: left; padding: 0; }")
                            .arg(PraneStyle::accentText().name()));
    // An address that doesn't parse leaves the link visible but dead, so a click can't hand an
    // invalid URL to the desktop.
    link->setEnabled(privacy.isValid());
    // The URL is captured by value because this function has returned by the time of a click.
    QObject::connect(link, &QPushButton::clicked, link, [privacy] { QDesktopServices::openUrl(privacy); });
    layout->addWidget(link, 0, Qt::AlignLeft);

    auto* conversation = new DisclosureSection(QStringLiteral("與 Codex 的對話連線"));
    conversation->setTitleFont(PraneFont::iansui(14));
    // The signal below reports later changes only, so the present status has to be read here.
    auto* status = new PraneText(store->conversationStatus(), PraneFont::size12(), PraneStyle::ink);
    status->setContentsMargins(0, 8, 0, 0);
    // Updated in place, so an expanded group stays open while the bridge reports.
    QObject::connect(store, &DeskStore::conversationStatusChanged, status,
        [store, status] { status->setText(store->conversationStatus()); });
    conversation->contentLayout()->addWidget(status);
    layout->addWidget(conversation);
    // Takes up the spare height, so the rows keep to the top when the disclosure is closed.
    layout->addStretch();
    return sheet;
}

}
