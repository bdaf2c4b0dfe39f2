#include "cloud/environment/AppleAccountButton.h"

#include "ui-kit/style/FocusRing.h"
#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"

namespace prane {

namespace {

    constexpr int cornerRadius = 8;

}

AppleAccountButton::AppleAccountButton(std::function<void()> action, QWidget* parent)
    : QPushButton(QStringLiteral("使用 Apple 繼續"), parent)
    , m_action(std::move(action))
{
    setFont(PraneFont::size16());
    setCursor(Qt::PointingHandCursor);
    FocusRing::setOutline(this, QMarginsF(), cornerRadius);
    applyLook();
    auto& theme = PersonalAppearance::shared();
    connect(&theme, &PersonalAppearance::backgroundChanged, this, &AppleAccountButton::applyLook);
    connect(&theme, &PersonalAppearance::accentChanged, this, &AppleAccountButton::applyLook);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

// The Apple button's black style, which does not follow the colour scheme; on a dark paper a light
// outline keeps its edges. Keyboard focus shows as the app's one ring, outside the button.
void AppleAccountButton::applyLook()
{
    const bool dark = PraneStyle::colorScheme() == ColorScheme::Dark;
    const QString edge = dark ? QStringLiteral("1px solid rgba(255, 255, 255, 166)") : QStringLiteral("none");
    setStyleSheet(
        QStringLiteral("QPushButton { background: black; color: white; border: %1; border-radius: %2px;"
                       " padding: 8px 16px; }"
                       "QPushButton:disabled { background: #5c5c5c; color: #d0d0d0; }")
            .arg(edge)
            .arg(cornerRadius));
}

void AppleAccountButton::setAction(std::function<void()> action) { m_action = std::move(action); }

}
