/*
 * Shows one user's picture from the bytes the shared service holds, keeping both network and
 * decoding off the paint path. Being shown starts a loop that asks the service for the picture;
 * when the stored bytes change, its signal repaints the view, and painting hands the bytes to
 * requestPicture. A worker thread decodes them, and the finished picture is stored and triggers
 * one more repaint. Two guards hold this together: a generation counter ends outdated refresh
 * loops, and the wanted bytes and size tell whether a finished decode is still current.
 */
#include "cloud/profile/AvatarImage.h"

#include "account/WorkerThread.h"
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

namespace {

    // Equal bytes; the same shared data answers without comparing megabytes.
    bool sameBytes(const QByteArray& first, const QByteArray& second)
    {
        return first.size() == second.size() && (first.constData() == second.constData() || first == second);
    }

}

AvatarImage::AvatarImage(ProfileServices* service, QString userID, QString name, QWidget* parent)
    : QWidget(parent)
    , m_service(service)
    , m_userID(std::move(userID))
    , m_name(std::move(name))
{
    setFixedSize(side, side);
    setAccessibleName(spokenName(m_name));
    // The signal names no user, so a change to one picture repaints every connected view;
    // requestPicture then finds its bytes unchanged and does nothing.
    if (m_service)
        connect(m_service, &ProfileServices::imagesChanged, this, qOverload<>(&QWidget::update));
}

void AvatarImage::setName(const QString& name)
{
    if (m_name == name)
        return;
    m_name = name;
    setAccessibleName(spokenName(m_name));
    update();
}

void AvatarImage::setUserID(const QString& userID)
{
    if (m_userID == userID)
        return;
    m_userID = userID;
    // Dropped at once, so the former user's picture is not painted for the new one. Resetting the
    // wish also disowns a running decode: its size no longer matches 0, so its result is discarded
    // and the loop goes round again.
    m_picture = QImage();
    m_wantedBytes = QByteArray();
    m_wantedPixels = 0;
    update();
    if (isVisible())
        startRefresh();
}

QString AvatarImage::spokenName(const QString& name)
{
    // Without a name the circle shows "我", and is read as the user's own.
    return (name.isEmpty() ? QStringLiteral("我") : name) + QStringLiteral("的頭像");
}

QString AvatarImage::fallbackLetter(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("我");
    // A grapheme can span several UTF-16 units: "e" followed by a combining accent ends at 2, so
    // both units are kept instead of a bare "e".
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
    // The header's size decides before any pixel is decoded.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.isEmpty() || declared.width() > largestSide
        || declared.height() > largestSide)
        return {};
    if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // The shorter side has to cover the circle, so it sets the scale: 4000 × 3000 at 88 pixels
        // becomes 117 × 88. The cap of 1.0 keeps small pictures from being enlarged here.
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

    bool hasBytes = false;
    if (m_service) {
        const auto bytes = m_service->images().constFind(m_userID);
        hasBytes = bytes != m_service->images().constEnd();
        // Asked for in device pixels: 44 at a ratio of 1.5 is 66, so a move to a screen with
        // another ratio leads to a new decode.
        if (hasBytes)
            requestPicture(*bytes, qCeil(side * devicePixelRatioF()));
    }
    // Both are needed: after a removal m_picture still holds the old picture, and only the missing
    // bytes bring the letter back. While replacement bytes decode, the old picture stays on
    // screen.
    if (hasBytes && !m_picture.isNull()) {
        // Scaled to fill, centred.
        const QSizeF size = QSizeF(m_picture.size()).scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(
            QRectF(QPointF((side - size.width()) / 2, (side - size.height()) / 2), size), m_picture);
        return;
    }
    painter.fillRect(bounds, PraneStyle::cardFill());
    painter.setPen(PraneStyle::ink());
    painter.setFont(PraneFont::size20());
    painter.drawText(bounds, Qt::AlignCenter, fallbackLetter(m_name));
}

void AvatarImage::requestPicture(const QByteArray& bytes, int pixels)
{
    // Also true after a failed decode, so unreadable bytes are not tried again on each repaint.
    if (m_wantedPixels == pixels && sameBytes(m_wantedBytes, bytes))
        return;
    m_wantedBytes = bytes;
    m_wantedPixels = pixels;
    // A running decode takes up the newest wish when it ends.
    if (m_decoding)
        return;
    m_decoding = true;
    // Captures nothing, because the closure is gone after this statement while the coroutine runs
    // on; its parameter lives in the coroutine's own frame.
    [](QPointer<AvatarImage> view) -> QCoro::Task<> {
        while (view) {
            // The worker decodes copies of its own, which outlive the view if need be.
            const QByteArray bytes = view->m_wantedBytes;
            const int pixels = view->m_wantedPixels;
            auto decoding = onWorkerThread([bytes, pixels] { return decode(bytes, pixels); });
            QImage picture = co_await std::move(decoding);
            if (!view)
                co_return;
            if (view->m_wantedPixels == pixels && sameBytes(view->m_wantedBytes, bytes)) {
                view->m_picture = std::move(picture);
                view->m_decoding = false;
                view->update();
                co_return;
            }
        }
    }(this);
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

// Each call outdates the loop before it, so at most one goes on asking. An outdated loop notices
// at its next check, which may come only after its current wait. The pause starts after the
// answer, so a slow reply never overlaps the loop's next request.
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
