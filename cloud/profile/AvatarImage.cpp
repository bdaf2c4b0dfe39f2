#include "cloud/profile/AvatarImage.h"

#include "cloud/profile/ProfileServices.h"
#include "ui-kit/style/PraneFont.h"
#include "ui-kit/style/PraneStyle.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace prane {

AvatarImage::AvatarImage(ProfileServices* service, QString userID, QString name, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_userID(std::move(userID))
    , m_name(std::move(name))
{
    setFixedSize(side, side);
    setAccessibleName(m_name + QStringLiteral("的頭像"));
    if (m_service)
        connect(m_service, &ProfileServices::imagesChanged, this, qOverload<>(&QWidget::update));
}

void AvatarImage::setUserID(const QString& userID)
{
    if (m_userID == userID)
        return;
    m_userID = userID;
    update();
    if (isVisible())
        startRefresh();
}

QString AvatarImage::fallbackLetter(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("我");
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    return name.left(end > 0 ? end : name.size());
}

QImage AvatarImage::decode(const QByteArray& bytes, int pixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // A picture that needs more than this at its declared size is not decoded at all.
    reader.setAllocationLimit(64);
    const QSize declared = reader.size();
    if (declared.isValid() && !declared.isEmpty() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const double scale = std::min(1.0, double(pixels) / std::min(declared.width(), declared.height()));
        reader.setScaledSize(QSize(
            std::max(1, qRound(declared.width() * scale)), std::max(1, qRound(declared.height() * scale))));
    }
    return reader.read();
}

void AvatarImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(0, 0, side, side);
    QPainterPath circle;
    circle.addEllipse(bounds);
    painter.setClipPath(circle);

    QImage picture;
    if (m_service) {
        const auto bytes = m_service->images().constFind(m_userID);
        if (bytes != m_service->images().constEnd())
            picture = decode(*bytes, qCeil(side * devicePixelRatioF()));
    }
    if (!picture.isNull()) {
        // Scaled to fill, centred.
        const QSizeF size = QSizeF(picture.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(
            QRectF(QPointF((side - size.width()) / 2, (side - size.height()) / 2), size), picture);
        return;
    }
    painter.fillRect(bounds, PraneStyle::cardFill());
    painter.setPen(PraneStyle::ink());
    painter.setFont(PraneFont::size20());
    painter.drawText(bounds, Qt::AlignCenter, fallbackLetter(m_name));
}

void AvatarImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    startRefresh();
}

void AvatarImage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    ++m_refreshGeneration;
}

void AvatarImage::startRefresh()
{
    const quint64 generation = ++m_refreshGeneration;
    [](QPointer<AvatarImage> view, quint64 generation) -> QCoro::Task<> {
        while (view && view->m_refreshGeneration == generation) {
            QPointer<ProfileServices> service = view->m_service;
            if (!service)
                co_return;
            co_await service->loadAvatar(view->m_userID);
            if (!view || view->m_refreshGeneration != generation)
                co_return;
            QTimer wait;
            wait.setSingleShot(true);
            wait.setTimerType(Qt::PreciseTimer);
            // Stops early when the view goes away (the timer is its child through the loop below).
            QObject::connect(view, &QObject::destroyed, &wait, [&wait] { wait.start(0); });
            wait.start(refreshMilliseconds);
            co_await qCoro(wait).waitForTimeout();
        }
    }(this, generation);
}

}
