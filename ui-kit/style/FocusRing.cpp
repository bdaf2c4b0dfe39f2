/*
 * Moves a single overlay widget to the control that takes the focus and paints a sketched line
 * around it. Once install() has run, an application-wide event filter turns focus events into
 * showAround() or follow(nullptr). follow() picks an ancestor to hold the ring, makes the ring its
 * child and watches the control and the ancestors in between, so that place() can keep the
 * position right. The ring and the last ringed control are shared through two function-local
 * pointers, and settings for a control travel as dynamic properties that are read back when
 * needed.
 */
#include "ui-kit/style/FocusRing.h"

#include "ui-kit/style/PersonalAppearance.h"
#include "ui-kit/style/PraneStyle.h"
#include "ui-kit/style/SketchShapes.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cmath>

namespace prane {

namespace {

    // Dynamic properties hold the settings, so a plain Qt widget can be given them without a
    // subclass.
    constexpr auto outlineProperty = "focusRingOutline";
    constexpr auto radiusProperty = "focusRingRadius";
    constexpr auto onAccentProperty = "focusRingOnAccent";
    constexpr auto drawnByControlProperty = "focusRingDrawnByControl";
    constexpr double defaultRadius = 10;
    // Room around the ring for its antialiased edge.
    constexpr int overlayMargin = FocusRing::room;

    // The ring is a child of its host and is deleted with it; the QPointer then turns null and
    // showAround() makes a new one.
    QPointer<FocusRing>& shownRing()
    {
        static QPointer<FocusRing> ring;
        return ring;
    }

    // The control that last had the ring: it takes it back when its window is active again.
    QPointer<QWidget>& lastRinged()
    {
        static QPointer<QWidget> control;
        return control;
    }

    bool typesText(const QWidget* widget)
    {
        return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
            || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
    }

    // The widget the ring goes around when `focused` has focus, or null for none.
    QWidget* ringedControl(QWidget* focused)
    {
        // A control that draws its own ring is left out first, whatever its type and even if it
        // has an outline set.
        if (!focused || focused->isWindow() || focused->property(drawnByControlProperty).toBool())
            return nullptr;
        // A field on a sketched card: the ring goes around the card.
        if (focused->property("sketched").toBool()) {
            if (auto* card = qobject_cast<SketchCardFrame*>(focused->parentWidget()))
                return card;
        }
        // An outline set on a widget is enough to give it a ring, whatever its class.
        if (focused->property(outlineProperty).isValid() || qobject_cast<QAbstractButton*>(focused)
            || qobject_cast<QAbstractSlider*>(focused) || qobject_cast<QComboBox*>(focused)
            || typesText(focused))
            return focused;
        return nullptr;
    }

    bool isScrollViewport(const QWidget* widget)
    {
        const auto* area
            = widget ? qobject_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
        return area && area->viewport() == widget;
    }

    // Watches focus across the application and moves the one ring with it.
    class FocusWatcher : public QObject {
    public:
        using QObject::QObject;

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
                return false;
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget)
                return false;
            const auto* focus = static_cast<QFocusEvent*>(event);
            if (event->type() == QEvent::FocusOut) {
                FocusRing* ring = shownRing();
                // The second test covers a field on a sketched card: the ring's control is the
                // card, but the focus event belongs to the field.
                if (ring && (ring->control() == widget || ring->control() == ringedControl(widget))) {
                    // Leaving for another window or a popup keeps the control remembered; moving
                    // on by Tab or a click forgets it.
                    if (focus->reason() != Qt::ActiveWindowFocusReason
                        && focus->reason() != Qt::PopupFocusReason)
                        lastRinged() = nullptr;
                    ring->follow(nullptr);
                }
                return false;
            }
            QWidget* control = ringedControl(widget);
            if (!control)
                return false;
            const Qt::FocusReason reason = focus->reason();
            // Tabbing to a button shows the ring. Clicking it does not, and returning from another
            // window then shows none either, because lastRinged() is not that button.
            const bool back = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
            // A click shows where typing goes, not which button was clicked.
            const bool shown
                = back ? lastRinged() == control : reason != Qt::MouseFocusReason || typesText(widget);
            if (!shown)
                return false;
            lastRinged() = control;
            FocusRing::showAround(control);
            return false;
        }
    };

}

FocusRing::FocusRing()
{
    // The overlay covers the control, so mouse events must pass through it and it must not take
    // focus itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    auto& theme = PersonalAppearance::shared();
    connect(&theme, &PersonalAppearance::accentChanged, this, qOverload<>(&QWidget::update));
    connect(&theme, &PersonalAppearance::backgroundChanged, this, qOverload<>(&QWidget::update));
}

void FocusRing::install()
{
    static FocusWatcher* watcher = nullptr;
    if (watcher)
        return;
    // The application object must exist by now: it owns the watcher and passes it the events of
    // its widgets.
    watcher = new FocusWatcher(qApp);
    qApp->installEventFilter(watcher);
}

void FocusRing::showAround(QWidget* control)
{
    QPointer<FocusRing>& ring = shownRing();
    if (!ring)
        ring = new FocusRing;
    ring->follow(control);
}

void FocusRing::setOutline(QWidget* control, const QMarginsF& insets, double radius)
{
    control->setProperty(outlineProperty, QVariant::fromValue(insets));
    control->setProperty(radiusProperty, radius);
}

void FocusRing::setOnAccent(QWidget* control, bool onAccent)
{
    control->setProperty(onAccentProperty, onAccent);
}

void FocusRing::setDrawnByControl(QWidget* control) { control->setProperty(drawnByControlProperty, true); }

FocusRing* FocusRing::current()
{
    FocusRing* ring = shownRing();
    return ring && ring->m_control && ring->isVisible() ? ring : nullptr;
}

void FocusRing::paintAround(QPainter& painter, const QRectF& outline, double radius, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(
        sketchPen(color.isValid() ? color : PraneStyle::focusRing(), lineWidth, Qt::RoundCap, Qt::RoundJoin));
    // The pen is centred on its path: 2 + 2.5 / 2 = 3.25 outside the outline, so the stroke covers
    // 2 to 4.5, the value of `reach`. The corner radius grows by the same 3.25 to keep the gap
    // even round the corners.
    const double out = gap + lineWidth / 2;
    painter.drawPath(SketchShape::sketchPath(outline.adjusted(-out, -out, out, out), 91, radius + out, 0.4));
    painter.restore();
}

void FocusRing::follow(QWidget* control)
{
    watch(false);
    m_control = control;
    if (!control || !control->isVisible()) {
        hide();
        return;
    }
    QWidget* host = control->parentWidget();
    const QRect around
        = control->rect().adjusted(-overlayMargin, -overlayMargin, overlayMargin, overlayMargin);
    // Climbs to the nearest ancestor that holds the control's rectangle plus 6 pixels on each
    // side. It stops early at a scroll area's content or viewport, so that the ring scrolls and is
    // clipped with the control, and at the window, even when room is short there.
    while (host && !host->isWindow()) {
        if (host->rect().contains(QRect(control->mapTo(host, around.topLeft()), around.size())))
            break;
        QWidget* next = host->parentWidget();
        if (!next || isScrollViewport(next) || isScrollViewport(host))
            break;
        host = next;
    }
    // The control has no parent, so there is nothing to lay the ring over.
    if (!host) {
        hide();
        return;
    }
    if (parentWidget() != host)
        setParent(host);
    // watch() walks up to parentWidget(), so the new parent must be set first. setParent() also
    // hides a widget, which is why show() comes last.
    watch(true);
    place();
    raise();
    show();
}

void FocusRing::watch(bool on)
{
    for (const QPointer<QWidget>& widget : std::as_const(m_watched)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    m_watched.clear();
    if (!on || !m_control)
        return;
    // The control's place in the host depends on each widget between them, so all of these are
    // watched. The host is not: the ring is its child and moves with it.
    for (QWidget* widget = m_control; widget && widget != parentWidget(); widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
}

void FocusRing::place()
{
    if (!m_control || !parentWidget())
        return;
    const QRect around
        = m_control->rect().adjusted(-overlayMargin, -overlayMargin, overlayMargin, overlayMargin);
    setGeometry(QRect(m_control->mapTo(parentWidget(), around.topLeft()), around.size()));
    update();
}

QRectF FocusRing::outline() const
{
    if (!m_control)
        return {};
    // Without the property the insets are zero. For a 100 x 30 control with insets of 2, the
    // control lies at (6, 6) in the overlay and the outline is 96 x 26 at (8, 8).
    const QMarginsF insets = m_control->property(outlineProperty).value<QMarginsF>();
    return QRectF(QPointF(overlayMargin, overlayMargin), QSizeF(m_control->size())) - insets;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
        place();
        break;
    case QEvent::Hide:
        // A Hide sent to the control itself drops it and ends the watching; one sent to an
        // ancestor hides the ring but keeps its control for a later Show.
        if (watched == m_control)
            follow(nullptr);
        else
            hide();
        break;
    case QEvent::Show:
        if (m_control && m_control->isVisible()) {
            place();
            show();
        }
        break;
    case QEvent::ParentChange:
        // The old host may no longer be an ancestor of the control, which mapTo() requires, so the
        // host is chosen again.
        follow(m_control);
        break;
    default:
        break;
    }
    return false;
}

void FocusRing::paintEvent(QPaintEvent*)
{
    if (!m_control)
        return;
    QPainter painter(this);
    const QVariant radius = m_control->property(radiusProperty);
    const QColor color = m_control->property(onAccentProperty).toBool() ? PraneStyle::inkOnAccent()
                                                                        : PraneStyle::focusRing();
    paintAround(painter, outline(), radius.isValid() ? radius.toDouble() : defaultRadius, color);
}

}
