#pragma once

#include "ui-kit/widgets/PlainButton.h"

#include <QColor>

#include <cstdint>

namespace prane {

// Primary: the filled main action of a screen. Quiet: a faint wash in a sketched outline.
enum class ButtonLook { Primary, Quiet };

// What a button paints for its look, theme and pressed state.
struct ButtonPaintSpec {
    QColor labelColor;
    double labelSize = 0;
    QColor fill;
    double fillOpacity = 1;
    std::int64_t fillSeed = 0;
    double fillWobble = 0;
    QColor stroke; // invalid: no outline
    std::int64_t strokeSeed = 0;
    double scale = 1;
    double horizontalInset = 0;
    double verticalInset = 0;
    double minimumHeight = 0;

    static ButtonPaintSpec make(ButtonLook look, bool compact, bool pressed);
};

// PranePrimaryButtonStyle and PraneQuietButtonStyle as one painted button: a plain button whose
// background is the look's sketch. The label is text with an optional leading symbol,
// or a content widget laid out inside the insets.
class PraneButton : public PlainButton {
    Q_OBJECT
public:
    explicit PraneButton(ButtonLook look, const QString& text = {}, QWidget* parent = nullptr);

    ButtonLook look() const { return m_look; }
    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    // Shown before the text, at the label's size.
    void setSymbol(const QString& symbol);
    // Label text from data: shown as is ("&" is no mnemonic here).
    void setLabelText(const QString& text);
    QString labelText() const { return m_labelText; }
    // Replaces the text label; the content takes no mouse events of its own.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Extra label font size, for labels that set their own (e.g. the page header's 13).
    void setLabelSize(double size);
    // Extra room left and right of the label, inside the style's own inset.
    void setLabelPadding(double padding);
    // Whether a disabled button paints at half opacity (the default); off for a sample of the look.
    void setDimmedWhenDisabled(bool dimmed);
    bool dimmedWhenDisabled() const { return m_dimmedWhenDisabled; }
    // A destructive action: the label in red, readable on the current paper.
    void setDestructive(bool destructive);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintBackground(QPainter& painter, const QRectF& bounds) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ButtonPaintSpec spec() const;
    QFont labelFont() const;
    QSize labelSize() const;

    ButtonLook m_look;
    bool m_compact = false;
    QString m_symbol;
    QString m_labelText;
    double m_labelSizeOverride = 0;
    double m_labelPadding = 0;
    bool m_dimmedWhenDisabled = true;
    bool m_destructive = false;
    QWidget* m_content = nullptr;
};
}
