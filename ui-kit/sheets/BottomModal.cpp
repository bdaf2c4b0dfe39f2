#include "ui-kit/sheets/BottomModal.h"

#include "ui-kit/style/PraneStyle.h"

#include <QDialog>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace prane {

namespace {

    constexpr double handleTop = 10;
    constexpr double handleHeight = 4;
    constexpr double handleBottom = 4;
    constexpr double cornerRadius = 22;
    constexpr auto busyProperty = "praneModalBusy";
    constexpr int transitionMilliseconds = 220;

    std::optional<bool>& reduceMotionOverride()
    {
        static std::optional<bool> value;
        return value;
    }

    QPainterPath panelShape(const QRectF& rect)
    {
        QPainterPath path;
        const double r = std::min(cornerRadius, std::min(rect.width(), rect.height()) / 2);
        path.moveTo(rect.left(), rect.bottom());
        path.lineTo(rect.left(), rect.top() + r);
        path.cubicTo(rect.left(), rect.top() + r * 0.25, rect.left() + r * 0.25, rect.top(), rect.left() + r,
            rect.top());
        path.lineTo(rect.right() - r, rect.top());
        path.cubicTo(rect.right() - r * 0.25, rect.top(), rect.right(), rect.top() + r * 0.25, rect.right(),
            rect.top() + r);
        path.lineTo(rect.right(), rect.bottom());
        path.closeSubpath();
        return path;
    }

}

QRectF sheetPanelGeometry(const QSizeF& host)
{
    const double width = std::min(640.0, host.width());
    const double height = std::max(300.0, std::min(740.0, 0.94 * host.height()));
    return { (host.width() - width) / 2, host.height() - height, width, height };
}

bool ReduceMotion::enabled()
{
    if (reduceMotionOverride())
        return *reduceMotionOverride();
    return qEnvironmentVariableIntValue("PRANE_REDUCE_MOTION") == 1;
}

void ReduceMotion::setEnabled(bool enabled) { reduceMotionOverride() = enabled; }

void modalBusy(QWidget* view, bool busy) { view->setProperty(busyProperty, busy); }

// The backdrop and the layer that holds the panel; it paints the dimming and the panel's shadow.
class SheetOverlay : public QWidget {
public:
    explicit SheetOverlay(BottomModal* modal)
        : QWidget(modal)
        , m_modal(modal)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(0.3 * m_modal->m_progress)));
        const QRectF panel = QRectF(m_modal->m_panel->geometry());
        for (int ring = 6; ring >= 1; --ring) {
            const double spread = 18.0 * ring / 6;
            painter.fillPath(panelShape(panel.adjusted(-spread / 2, -6 - spread / 2, spread / 2, 0)),
                QColor::fromRgbF(0, 0, 0, float(0.16 * m_modal->m_progress / 6)));
        }
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!m_modal->m_panel->geometry().contains(event->position().toPoint()))
            m_modal->backdropTapped();
        event->accept();
    }

private:
    BottomModal* m_modal;
};

BottomModal::BottomModal(QWidget* host, SheetFactory sheet, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_factory(std::move(sheet))
    , m_overlay(new SheetOverlay(this))
    , m_panel(new SheetPanel(this, m_overlay))
{
    m_host->setParent(this);
    m_host->installEventFilter(this);
    m_host->show();
    m_overlay->hide();
    m_overlay->raise();
}

BottomModal::~BottomModal()
{
    if (m_animation)
        m_animation->stop();
}

QWidget* BottomModal::content() const { return m_presented ? m_panel->content() : nullptr; }

QSize BottomModal::sizeHint() const { return m_host->sizeHint(); }

QSize BottomModal::minimumSizeHint() const { return m_host->minimumSizeHint(); }

bool BottomModal::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_host && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

void BottomModal::resizeEvent(QResizeEvent*)
{
    m_host->setGeometry(rect());
    layoutOverlay();
}

void BottomModal::layoutOverlay()
{
    m_overlay->setGeometry(rect());
    QRectF panel = sheetPanelGeometry(QSizeF(size()));
    panel.translate(0, (1.0 - m_progress) * panel.height());
    m_panel->setGeometry(panel.toAlignedRect());
    m_overlay->update();
}

void BottomModal::setProgress(double progress)
{
    m_progress = progress;
    // The panel fades as it moves; fully shown it paints without the effect.
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_panel->graphicsEffect());
    if (progress >= 1.0) {
        if (fade)
            m_panel->setGraphicsEffect(nullptr);
    } else {
        if (!fade) {
            fade = new QGraphicsOpacityEffect(m_panel);
            m_panel->setGraphicsEffect(fade);
        }
        fade->setOpacity(std::max(0.0, progress));
    }
    layoutOverlay();
}

void BottomModal::setPresented(bool presented)
{
    if (presented == m_presented)
        return;
    m_presented = presented;
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    // A sheet on its way out takes no input: clicks reach what lies beneath, keys stay out of it.
    m_panel->setEnabled(presented);
    m_overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !presented);
    if (presented) {
        m_panel->setContent(m_factory());
        m_host->setEnabled(false);
        m_overlay->show();
        m_overlay->raise();
    } else {
        m_host->setEnabled(true);
    }
    const double target = presented ? 1.0 : 0.0;
    if (ReduceMotion::enabled() || !isVisible()) {
        setProgress(target);
        if (!presented)
            finishHiding();
    } else {
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(transitionMilliseconds);
        QEasingCurve easeOut(QEasingCurve::BezierSpline);
        easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        animation->setEasingCurve(easeOut);
        animation->setStartValue(m_progress);
        animation->setEndValue(target);
        connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgress(value.toDouble()); });
        if (!presented)
            connect(animation, &QVariantAnimation::finished, this, &BottomModal::finishHiding);
        m_animation = animation;
        // The first frame at once: a rising panel starts transparent at the bottom edge.
        setProgress(m_progress);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (presented && m_panel->content())
        m_panel->content()->setFocus();
    Q_EMIT presentedChanged(presented);
    if (!presented && m_onDismiss)
        m_onDismiss();
}

void BottomModal::finishHiding()
{
    if (m_presented)
        return;
    m_overlay->hide();
    m_panel->setContent(nullptr);
}

void BottomModal::rebuildContent()
{
    if (!m_presented)
        return;
    m_panel->setContent(m_factory());
    // The focus went with the old content: the new one takes it, so Escape still closes the sheet.
    if (m_panel->content())
        m_panel->content()->setFocus();
}

bool BottomModal::isBusy() const
{
    const QWidget* content = m_panel->content();
    if (!content || !m_presented)
        return false;
    if (content->property(busyProperty).toBool())
        return true;
    const auto descendants = content->findChildren<QWidget*>();
    return std::any_of(descendants.begin(), descendants.end(),
        [](const QWidget* widget) { return widget->property(busyProperty).toBool(); });
}

void BottomModal::backdropTapped()
{
    if (!m_presented || isBusy())
        return;
    setPresented(false);
}

SheetPanel::SheetPanel(BottomModal* modal, QWidget* parent)
    : QWidget(parent)
    , m_modal(modal)
{
}

void SheetPanel::setContent(QWidget* content)
{
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        content->setParent(this);
        content->show();
        resizeEvent(nullptr);
    }
}

void SheetPanel::close() { m_modal->setPresented(false); }

void SheetPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_modal->backdropTapped();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SheetPanel::resizeEvent(QResizeEvent*)
{
    if (m_content) {
        const int top = int(handleTop + handleHeight + handleBottom);
        m_content->setGeometry(0, top, width(), std::max(0, height() - top));
    }
}

void SheetPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(panelShape(QRectF(rect())), PraneStyle::paper());
    const QRectF handle((width() - 32) / 2.0, handleTop, 32, handleHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(PraneStyle::secondaryInk(), 0.6));
    painter.drawRoundedRect(handle, 2, 2);
}

void PraneDismiss::operator()() const
{
    for (QWidget* widget = m_view; widget; widget = widget->parentWidget()) {
        if (auto* panel = qobject_cast<SheetPanel*>(widget)) {
            panel->close();
            return;
        }
        if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            dialog->reject();
            return;
        }
    }
}

}
