// Draws the client's pictures into a resources folder:
//   drawartwork <resources folder>
// The PNGs are committed in client/resources; run the "artwork" target after changing a drawing.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

namespace {

// Colours shared by several drawings. QColor is a plain value, so these can be built before the
// QGuiApplication exists.
const QColor kAccent(0x21, 0x96, 0xf3);
const QColor kDeep(0x0a, 0x3d, 0x62);
const QColor kTeal(0x17, 0x59, 0x77);
const QColor kOrange(0xfd, 0xb3, 0x4c);
const QColor kLight(0xdd, 0xdd, 0xdd);
const QColor kNight(0x10, 0x16, 0x24);

// A new QImage holds undefined pixels, so the fill is what makes everything outside a drawing
// transparent.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Two arrows chasing each other round a circle: the farm's output flowing to the desk.
void drawSyncArrows(QPainter& p, QPointF centre, qreal radius, qreal width, const QColor& a,
                    const QColor& b) {
    // The arcs run from 20 to 150 and from 200 to 330 degrees. That leaves two gaps of 50 degrees
    // for the arrow heads.
    for (int i = 0; i < 2; ++i) {
        const QColor colour = i == 0 ? a : b;
        const qreal start = i == 0 ? 20 : 200;  // degrees, counter-clockwise
        const qreal span = 130;
        // The flat cap ends the stroke exactly at the arc's end, where the base of the head sits.
        QPen pen(colour, width, Qt::SolidLine, Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
        // QPainter takes angles in sixteenths of a degree: 20 becomes 320 and 130 becomes 2080.
        p.drawArc(box, int(start * 16), int(span * 16));
        // Arrow head at the end of the arc, pointing along it.
        const qreal end = (start + span) * M_PI / 180.0;
        // Screen y grows downwards, hence the minus before the sine. An end at 150 degrees lies
        // 0.87 radius left of the centre and half a radius above it.
        const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
        // The derivative of the point on the circle by its angle. At 150 degrees it is about
        // (-0.5, 0.87), left and down, which is counter-clockwise at the upper left.
        const QPointF along(-std::sin(end), -std::cos(end));  // direction of travel on screen
        const QPointF normal(std::cos(end), -std::sin(end));
        const qreal head = width * 1.6;
        QPolygonF arrow;
        // The base is 3.2 stroke widths across and the point reaches 2.24 widths past the arc. A
        // thicker stroke on the same radius therefore eats into the gap before the other arrow.
        arrow << tip + along * head * 1.4 << tip + normal * head << tip - normal * head;
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPolygon(arrow);
    }
}

// signedOut: the tray's picture while no account is logged in: the same icon in greys, with a
// "stopped" badge that still reads at the tray's 16 pixels.
QImage appIcon(int size, bool signedOut = false) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Measures are fractions of the side, so the icon keeps its proportions at whatever size is
    // asked for.
    const qreal s = size;
    QLinearGradient bg(0, 0, s, s);
    bg.setColorAt(0, signedOut ? QColor(0x7b, 0x84, 0x8c) : kTeal);
    bg.setColorAt(1, signedOut ? QColor(0x3d, 0x44, 0x4b) : kDeep);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    // A rendered frame in the middle.
    const QRectF frame(s * 0.36, s * 0.38, s * 0.28, s * 0.24);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRoundedRect(frame, s * 0.03, s * 0.03);
    p.setBrush(signedOut ? QColor(0xb0, 0xb6, 0xbb) : kOrange);
    // Offsets are taken from the frame's edges to keep a white border around the hills.
    // drawPolygon closes the outline along the bottom.
    QPolygonF hills;
    hills << QPointF(frame.left() + s * 0.02, frame.bottom() - s * 0.03)
          << QPointF(frame.left() + s * 0.11, frame.top() + s * 0.08)
          << QPointF(frame.left() + s * 0.17, frame.top() + s * 0.14)
          << QPointF(frame.left() + s * 0.21, frame.top() + s * 0.11)
          << QPointF(frame.right() - s * 0.02, frame.bottom() - s * 0.03);
    p.drawPolygon(hills);
    // The ring's inner edge is 0.26 of the side from the centre and the frame's corners are 0.18,
    // so the arcs pass clear of the frame.
    drawSyncArrows(p, QPointF(s / 2, s / 2), s * 0.3, s * 0.075,
                   signedOut ? QColor(0xc8, 0xcd, 0xd1) : kAccent,
                   signedOut ? QColor(0xe8, 0xea, 0xec) : QColor(Qt::white));
    if (signedOut) {
        // Painted last, over the lower right quarter. Its outline reaches 0.9975 of the side, so a
        // larger badge would be cut off at the image's edge. At 16 pixels the badge is about 7.7
        // pixels wide and its bar 4.5 by 1.4.
        const QRectF badge(s * 0.5, s * 0.5, s * 0.48, s * 0.48);
        p.setPen(QPen(kNight, s * 0.035));
        p.setBrush(kOrange);
        p.drawEllipse(badge);
        p.setPen(Qt::NoPen);
        p.setBrush(kNight);
        p.drawRoundedRect(QRectF(badge.left() + s * 0.1, badge.center().y() - s * 0.045,
                                 badge.width() - s * 0.2, s * 0.09),
                          s * 0.03, s * 0.03);
    }
    return image;
}

// Painted from back to front: the tab, the back panel over the tab's lower edge, then the front.
// The front starts 0.1 of the side lower than the back panel, which leaves a pale strip of it in
// view.
QImage folderIcon(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9e, 0xc9, 0xf5));
    QPainterPath tab;
    tab.addRoundedRect(QRectF(s * 0.08, s * 0.2, s * 0.38, s * 0.2), s * 0.05, s * 0.05);
    p.drawPath(tab);
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.28, s * 0.84, s * 0.56), s * 0.06, s * 0.06);
    QLinearGradient front(0, s * 0.36, 0, s * 0.84);
    front.setColorAt(0, QColor(0x64, 0xb5, 0xf6));
    front.setColorAt(1, kAccent);
    p.setBrush(front);
    p.drawRoundedRect(QRectF(s * 0.08, s * 0.38, s * 0.84, s * 0.46), s * 0.06, s * 0.06);
    return image;
}

// A white exclamation mark on a red disc. The bar ends at 0.6 of the height and the dot begins at
// 0.66, a gap of just under 4 pixels at size 64.
QImage errorIcon(int size) {
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC7, 0x00, 0x39));
    p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(s * 0.44, s * 0.2, s * 0.12, s * 0.4), s * 0.05, s * 0.05);
    p.drawEllipse(QRectF(s * 0.43, s * 0.66, s * 0.14, s * 0.14));
    return image;
}

// Writes the two-coloured name on one line, centred vertically in the box. Only the width is
// fitted, the height is not checked. The painter keeps the font and pen set here, so a caller sets
// its own before drawing more text.
void drawWordmark(QPainter& p, const QRectF& box, qreal pixelSize, Qt::Alignment align) {
    const QString tarvo = QStringLiteral("TARVO");
    const QString sync = QStringLiteral("Sync");
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // The largest size up to pixelSize that fits the box.
    for (int size = int(pixelSize); size > 6; --size) {
        // If no size fits, the loop ends with 7 pixels set and the text runs past the box.
        font.setPixelSize(size);
        if (QFontMetricsF(font).horizontalAdvance(tarvo + sync) <= box.width())
            break;
    }
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(tarvo + sync);
    qreal x = box.left();
    // Only horizontal centring is acted on; other alignments start at the left edge.
    if (align & Qt::AlignHCenter)
        x = box.center().x() - width / 2;
    // drawText takes the baseline, not the top. With an ascent of 36 and a descent of 8 it lies 14
    // below the centre, so the text reaches 22 to either side.
    const qreal y = box.center().y() + (metrics.ascent() - metrics.descent()) / 2;
    p.setPen(Qt::white);
    p.drawText(QPointF(x, y), tarvo);
    p.setPen(kAccent);
    // The second part starts where the first one's advance ends, so the two read as one word.
    p.drawText(QPointF(x + metrics.horizontalAdvance(tarvo), y), sync);
}

// The logo above the key field: 151 by 51, drawn over the login frame's dark pane.
QImage header() {
    QImage image = canvas(151, 51);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon is drawn at four times the 39 pixels it fills here.
    p.drawImage(QRectF(2, 6, 39, 39), appIcon(156));
    // The box ends at 149, two pixels short of the image's edge, and the name shrinks from 19
    // pixels until it fits the 104 in between.
    drawWordmark(p, QRectF(45, 0, 104, 51), 19, Qt::AlignLeft);
    return image;
}

// The header banner's own picture when the web site offers none: 545 by 110.
QImage toolLogo() {
    QImage image = canvas(545, 110);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The colours are partly transparent, more so towards the right, so whatever lies behind the
    // banner shines through.
    QLinearGradient bg(0, 0, 545, 0);
    bg.setColorAt(0, QColor(0x0a, 0x3d, 0x62, 230));
    bg.setColorAt(1, QColor(0x17, 0x59, 0x77, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(0, 0, 545, 110), 8, 8);
    p.drawImage(QRectF(18, 15, 80, 80), appIcon(320));
    drawWordmark(p, QRectF(116, 14, 400, 50), 38, Qt::AlignLeft);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    p.setFont(font);
    p.setPen(kLight);
    p.drawText(QPointF(118, 86),
               QStringLiteral("Render on the farm, find every frame on your desk."));
    return image;
}

// The picture beside the login panel: frames rendering on the farm and arriving locally.
// Drawn large and centred by the stylesheet, so a bigger window still shows all of it.
QImage loginPicture() {
    const int w = 1100, h = 760;
    // Not taken from canvas(): the gradient fill below covers every pixel, so this must stay ahead
    // of the other drawing.
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient bg(QPointF(w * 0.5, h * 0.45), w * 0.7);
    bg.setColorAt(0, QColor(0x17, 0x2a, 0x40));
    bg.setColorAt(1, kNight);
    p.fillRect(image.rect(), bg);

    // A faint grid: the farm's nodes.
    p.setPen(QPen(QColor(0x21, 0x96, 0xf3, 28), 1));
    for (int x = 0; x < w; x += 40)
        p.drawLine(x, 0, x, h);
    for (int y = 0; y < h; y += 40)
        p.drawLine(0, y, w, y);

    // A contact sheet of frames, those on the left finished, the last ones still rendering.
    const qreal tw = 92, th = 58, gap = 12;
    // Sheet and arrows are centred as one group: 268 is half of their joint width of about 536,
    // which puts them between x = 282 and 818. Changing the tiles, the gap or the arrows calls for
    // a new offset.
    const QPointF origin(w / 2.0 - 268, h / 2.0 - 175);
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            // Counted row by row: tiles 0 to 10 are finished, 11 at the end of the third row is in
            // progress, and 12 to 15, the last row, are still empty.
            const int index = row * 4 + col;
            const QRectF tile(origin.x() + col * (tw + gap), origin.y() + row * (th + gap), tw, th);
            p.setPen(Qt::NoPen);
            if (index < 11) {
                QLinearGradient sky(tile.topLeft(), tile.bottomLeft());
                sky.setColorAt(0, QColor(0x2b, 0x57, 0x88));
                sky.setColorAt(1, QColor(0x13, 0x34, 0x55));
                p.setBrush(sky);
                p.drawRoundedRect(tile, 5, 5);
                p.setBrush(QColor(0xfd, 0xb3, 0x4c, 220));
                // The disc moves 6 pixels left per column and 2 down per row, so the tiles look
                // like successive frames of a moving scene. The hill is painted afterwards and may
                // cover its lower edge.
                p.drawEllipse(QPointF(tile.right() - 22 - col * 6, tile.top() + 18 + row * 2), 8,
                              8);
                QPolygonF hill;
                // The peak shifts from 0.25 to 0.55 of the width over four columns. It has to stay
                // left of the next point at 0.7, or the outline would fold back.
                hill << QPointF(tile.left(), tile.bottom())
                     << QPointF(tile.left() + tw * (0.25 + 0.1 * col), tile.top() + th * 0.45)
                     << QPointF(tile.left() + tw * 0.7, tile.top() + th * 0.7)
                     << QPointF(tile.right(), tile.top() + th * 0.55)
                     << QPointF(tile.right(), tile.bottom());
                p.setBrush(QColor(0x0a, 0x3d, 0x62));
                p.drawPolygon(hill);
            } else {
                p.setBrush(QColor(255, 255, 255, 18));
                p.drawRoundedRect(tile, 5, 5);
                // The bar is 76 pixels long, so 0.6 gives 45.6 in green and 30.4 in faint white.
                // At 0.0 the green part is skipped and the white one takes the full length.
                const qreal done = index == 11 ? 0.6 : 0.0;
                if (done > 0) {
                    p.setBrush(QColor(0x86, 0xEF, 0xAC));
                    p.drawRoundedRect(
                        QRectF(tile.left() + 8, tile.bottom() - 14, (tw - 16) * done, 6), 3, 3);
                }
                p.setBrush(QColor(255, 255, 255, 40));
                p.drawRoundedRect(QRectF(tile.left() + 8 + (tw - 16) * done, tile.bottom() - 14,
                                         (tw - 16) * (1 - done), 6),
                                  3, 3);
            }
        }
    }

    // The sync arrows beside the sheet.
    drawSyncArrows(p,
                   QPointF(origin.x() + 4 * (tw + gap) + 64, origin.y() + 2 * (th + gap) - gap / 2),
                   44, 12, kAccent, kOrange);

    // Two lines of text under the sheet.
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(26);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    // As wide as the picture, so that centring in the box centres the text on the image. The top
    // is at 205 + 280 + 24 = 509; the second line uses the same box 38 pixels lower, two below the
    // first one's end.
    const QRectF textBox(0, origin.y() + 4 * (th + gap) + 24, w, 36);
    p.drawText(textBox, Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Your renders, on your desk."));
    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(15);
    p.setFont(line);
    p.setPen(kLight);
    p.drawText(textBox.translated(0, 38), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Uploads from your 3D application, frames back while they render."));
    return image;
}

// Creates missing folders first, such as icon/ in an empty resources folder. The result of mkpath
// is not looked at, because a folder that is still missing makes the write fail and be reported.
bool save(const QImage& image, const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the application object, which picks its platform plugin when constructed.
    // With this one no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Drawing text needs this object, since Qt's fonts depend on it.
    QGuiApplication app(argc, argv);
    // Checked after the application is built, because Qt takes its own options out of argc and
    // argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawartwork <resources folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = true;
    // The &= calls save() whatever the earlier results were, so one failed picture does not keep
    // the others from being written. It still turns the exit code into 1.
    ok &= save(appIcon(256), out.filePath(QStringLiteral("icon/Icon.png")));
    ok &= save(appIcon(256, true), out.filePath(QStringLiteral("icon/signedout.png")));
    ok &= save(folderIcon(64), out.filePath(QStringLiteral("icon/folder.png")));
    ok &= save(errorIcon(64), out.filePath(QStringLiteral("icon/error.png")));
    ok &= save(header(), out.filePath(QStringLiteral("icon/header.png")));
    ok &= save(loginPicture(), out.filePath(QStringLiteral("icon/Screenshot.png")));
    ok &= save(toolLogo(), out.filePath(QStringLiteral("logo.tool.png")));
    return ok ? 0 : 1;
}
