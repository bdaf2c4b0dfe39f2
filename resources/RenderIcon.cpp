// Renders the application icon's SVG into the PNG sizes of the hicolor theme, at build time:
// RenderIcon <svg> <theme folder> <icon name> <size>... writes <theme folder>/<N>x<N>/apps/<icon name>.png.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Exits with 2 for bad arguments and 1 when reading the SVG or writing a PNG fails. Sizes are
// handled one by one, so files written before a bad size stay on disk.
int main(int argc, char** argv)
{
    // The program name, three fixed arguments and at least one size make five.
    if (argc < 5) {
        std::fputs("usage: RenderIcon <svg> <theme folder> <icon name> <size>...\n", stderr);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "RenderIcon: %s is not a valid SVG\n", argv[1]);
        return 1;
    }
    const QString theme = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int index = 4; index < argc; ++index) {
        bool ok = false;
        const int size = QByteArray(argv[index]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "RenderIcon: %s is not a size\n", argv[index]);
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels, so it is cleared before the icon is drawn over
        // it.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        // Painting has to end before the image is saved.
        painter.end();
        // Both %2 marks take the same number: size 48 gives <theme>/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
        const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
        // mkpath also succeeds when the folder exists, so repeated builds pass.
        if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "RenderIcon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
