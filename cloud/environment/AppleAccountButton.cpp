#include "cloud/environment/AppleAccountButton.h"

#include "ui-kit/style/PraneFont.h"

namespace prane {

AppleAccountButton::AppleAccountButton(std::function<void()> action, QWidget* parent)
    : QPushButton(QStringLiteral("透過 Apple 繼續"), parent)
    , m_action(std::move(action))
{
    setFont(PraneFont::size16());
    setCursor(Qt::PointingHandCursor);
    // The Apple button's black style, which does not follow the colour scheme.
    setStyleSheet(
        QStringLiteral("QPushButton { background: black; color: white; border: none; padding: 8px 16px; }"
                       "QPushButton:disabled { background: #5c5c5c; color: #d0d0d0; }"));
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void AppleAccountButton::setAction(std::function<void()> action) { m_action = std::move(action); }

}
