#include "ui-kit/style/ApplicationStyle.h"

#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"

#include <QApplication>
#include <QStyleFactory>

namespace prane::ApplicationStyle {

namespace {

    QString css(const QColor& color)
    {
        return QStringLiteral("rgba(%1, %2, %3, %4)")
            .arg(color.red())
            .arg(color.green())
            .arg(color.blue())
            .arg(color.alpha());
    }

    // Opaque: 0 gives under, 1 gives over.
    QColor blend(const QColor& under, const QColor& over, double amount)
    {
        return QColor::fromRgbF(float(under.redF() + (over.redF() - under.redF()) * amount),
            float(under.greenF() + (over.greenF() - under.greenF()) * amount),
            float(under.blueF() + (over.blueF() - under.blueF()) * amount));
    }

    void apply()
    {
        QApplication::setPalette(PraneStyle::palette());
        qApp->setStyleSheet(styleSheet());
    }

}

QString styleSheet()
{
    const QColor ink = PraneStyle::ink();
    const QColor card = PraneStyle::card();
    QString sheet = QStringLiteral(R"(
QPushButton {
    background: @card; color: @ink; border: 1px solid @line; border-radius: 10px; padding: 5px 14px;
}
QPushButton:hover { background: @hover; }
QPushButton:pressed { background: @pressed; }
QPushButton:focus { border: 2px solid @ring; padding: 4px 13px; }
QPushButton:disabled { color: @disabled; border-color: @faint; }
QPushButton[flat="true"], QToolButton {
    background: transparent; color: @ink; border: 2px solid transparent; border-radius: 6px; padding: 0;
}
QToolButton:hover, QToolButton:pressed { background: @hover; }
QPushButton[flat="true"]:focus, QToolButton:focus { border-color: @ring; }
QToolButton::menu-indicator { image: none; width: 0; }
QLineEdit, QPlainTextEdit, QTextEdit {
    background: @card; color: @ink; border: 1px solid @line; border-radius: 8px; padding: 4px 8px;
    selection-background-color: @accent; selection-color: @onAccent;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid @ring; padding: 3px 7px; }
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: @disabled; border-color: @faint; }
QLineEdit[sketched="true"], QPlainTextEdit[sketched="true"], QTextEdit[sketched="true"] {
    background: transparent; border: none; padding: 0;
}
QCheckBox { color: @ink; spacing: 8px; }
QCheckBox:disabled { color: @disabled; }
)");
    const std::pair<const char*, QColor> colors[] = {
        { "@card", card },
        { "@ink", ink },
        { "@line", withOpacity(ink, 0.35) },
        { "@faint", withOpacity(ink, 0.18) },
        { "@disabled", withOpacity(ink, 0.4) },
        { "@hover", blend(card, ink, 0.05) },
        { "@pressed", blend(card, ink, 0.12) },
        { "@ring", PraneStyle::accentInk() },
        { "@accent", PraneStyle::accent() },
        { "@onAccent", PraneStyle::inkOnAccent() },
    };
    for (const auto& [name, color] : colors)
        sheet.replace(QLatin1String(name), css(color));
    return sheet;
}

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setFont(PraneFont::iansui(14));
    apply();
    auto& theme = PersonalAppearance::shared();
    QObject::connect(&theme, &PersonalAppearance::accentChanged, qApp, &apply);
    QObject::connect(&theme, &PersonalAppearance::backgroundChanged, qApp, &apply);
}

}
