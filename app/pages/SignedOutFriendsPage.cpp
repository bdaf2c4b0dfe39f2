/*
 * Lays out two lines of text and a sign-in button that opens the account through the view. The
 * page keeps no state and listens to nothing but its button.
 */
#include "app/pages/SignedOutFriendsPage.h"

#include "app/ContentView.h"
#include "cloud/environment/AccountWords.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"

#include <QVBoxLayout>

namespace prane {

SignedOutFriendsPage::SignedOutFriendsPage(ContentView& view, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);
    layout->addWidget(
        new PraneText(QStringLiteral("登入後，邀請好友一起安排。"), PraneFont::size20(), PraneStyle::ink));
    layout->addWidget(new PraneText(
        QStringLiteral("私人行程仍只有自己看得到。"), PraneFont::iansui(14), PraneStyle::secondaryInk));
    auto* signIn = new PraneButton(ButtonLook::Primary, AccountWords::signIn());
    // Captures the view by reference, so the view must outlive the page; the connection itself
    // ends with the page.
    connect(signIn, &QAbstractButton::clicked, this, [&view] { view.openAccount(); });
    layout->addWidget(signIn);
    // Takes up the spare height, so the texts and button stay at the top.
    layout->addStretch();
}

}
