/*
 * Draws one symbol at six pixel sizes into a single icon, so that a panel can pick a pixmap near
 * its own height.
 */
#include "app/StatusIcon.h"

#include "ui-kit/widgets/SymbolImage.h"

#include <QPainter>
#include <QPixmap>

namespace prane {

QIcon statusIcon()
{
    // A mid-tone ink that reads on light and dark panels alike.
    const QColor ink(0x6b, 0x77, 0x80);
    QIcon icon;
    for (int size : { 16, 22, 24, 32, 48, 64 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::TextAntialiasing);
        SymbolImage::paint(
            painter, QRectF(0, 0, size, size), QStringLiteral("clock.badge.checkmark"), size, ink);
        // Ends painting before the pixmap is copied into the icon, while nothing draws on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}
