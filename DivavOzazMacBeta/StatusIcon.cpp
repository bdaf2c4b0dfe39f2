/*
 * Paints the status icon in code at several fixed sizes and gathers them in one QIcon, so Qt can
 * choose a pixmap near the size the panel asks for.
 */
#include "StatusIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace prane {

namespace {

    // Coordinates are on a 24-unit grid scaled to the pixmap: at size 48 the factor is 2, so the
    // 2-unit outline becomes 4 pixels wide.
    QPixmap drawIcon(int size)
    {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);

        const QColor ink(0x4a, 0x4a, 0x45);
        painter.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(0xf5, 0xf5, 0xed));
        painter.drawEllipse(QRectF(2, 2, 17, 17));
        painter.drawLine(QPointF(10.5, 6), QPointF(10.5, 10.5));
        painter.drawLine(QPointF(10.5, 10.5), QPointF(13.5, 12.5));

        // The badge is painted after the clock because it overlaps the lower right of the face.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2e, 0x7d, 0x32));
        painter.drawEllipse(QRectF(13, 13, 11, 11));
        QPainterPath check;
        check.moveTo(15.6, 18.6);
        check.lineTo(17.8, 20.8);
        check.lineTo(21.4, 16.4);
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
        return pixmap;
    }

}

QIcon statusIcon()
{
    QIcon icon;
    for (int size : { 16, 22, 24, 32, 48, 64 })
        icon.addPixmap(drawIcon(size));
    return icon;
}

}
