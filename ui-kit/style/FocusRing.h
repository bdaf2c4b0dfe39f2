#pragma once

#include <QMarginsF>
#include <QPointer>
#include <QWidget>

class QPainter;

namespace prane {

// The one keyboard focus ring of the application, for the kit's controls and the plain Qt ones alike:
// a line in PraneStyle::focusRing() drawn outside the control's outline with a gap of paper between
// them, so it never lies on the control's own edge. It is a transparent overlay laid over the
// control's parent (or the nearest ancestor with room for it) while the control has focus, shown for
// focus that came from the keyboard or the program; a text field shows it however it took focus.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Paper left between the outline and the ring, and the ring's line width.
    static constexpr double gap = 2;
    static constexpr double lineWidth = 2.5;
    // How far beyond the outline the ring reaches.
    static constexpr double reach = gap + lineWidth;
    // The room a control needs around it, inside its parent, for the ring to be drawn whole there.
    static constexpr int room = int(reach) + 2;

    // Shows the ring around whichever control takes focus from now on. Later calls do nothing.
    static void install();
    // The control's outline: `insets` inside its rectangle, with the given corner radius. Without
    // one, the outline is the control's rectangle with a radius of 10.
    static void setOutline(QWidget* control, const QMarginsF& insets, double radius);
    // For a control laid on an accent fill: the ring in the ink that reads on the accent.
    static void setOnAccent(QWidget* control, bool onAccent = true);
    // For a control that shows focus on a part of itself (paintAround in its own painting).
    static void setDrawnByControl(QWidget* control);
    // The ring shown now, or null.
    static FocusRing* current();
    QWidget* control() const { return m_control; }
    // The ring's outline in this overlay's coordinates.
    QRectF outline() const;

    // Draws the ring around an outline given in the painter's coordinates.
    static void paintAround(
        QPainter& painter, const QRectF& outline, double radius, const QColor& color = {});

    // Shows the ring around the control now, whatever gave it focus.
    static void showAround(QWidget* control);
    // Attaches the ring to the control, or hides it for none.
    void follow(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FocusRing();
    void place();
    void watch(bool on);

    QPointer<QWidget> m_control;
    QList<QPointer<QWidget>> m_watched;
};

}
