/*
 * Builds the three toolbar icons by painting vector shapes with QPainter. Each public function
 * hands a drawing lambda to Glyph, which paints it in 20 by 20 units onto transparent pixmaps at
 * one and two times that size, so the same shapes serve both normal and high-density screens.
 */
#include "configurator/windows/toolbar_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>
#include <functional>

namespace configurator::windows {

namespace {

// A glyph drawn on a 20 x 20 grid, at the toolbar's size and at twice that.
QIcon Glyph(const std::function<void(QPainter&)>& draw) {
  QIcon icon;
  // Both pixmaps go into one QIcon, and Qt picks the one matching the screen's device pixel ratio.
  // p.scale keeps the drawing coordinates on the 20-unit grid at both sizes.
  for (int scale : {1, 2}) {
    QPixmap pixmap(20 * scale, 20 * scale);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    draw(p);
    // end() finishes painting before the pixmap is copied into the icon.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon NewProjectGlyph() {
  return Glyph([](QPainter& p) {
    QPainterPath page;
    // Coordinates ending in .5 put 1-pixel strokes on pixel centres, so the outline stays sharp at
    // scale 1. The page's top right corner is cut from (12.5, 1.5) to (16.5, 5.5), and the
    // polyline below draws the fold.
    page.moveTo(4.5, 1.5);
    page.lineTo(12.5, 1.5);
    page.lineTo(16.5, 5.5);
    page.lineTo(16.5, 18.5);
    page.lineTo(4.5, 18.5);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawPolyline(QPolygonF({{12.5, 1.5}, {12.5, 5.5}, {16.5, 5.5}}));
    QPolygonF star;
    // The star's ten points alternate between an outer radius of 5.0 and an inner radius of 2.2,
    // set 36 degrees apart around (6.5, 13.0). They start straight up at -90 degrees, so point 0
    // is (6.5, 8.0).
    for (int i = 0; i < 10; ++i) {
      const double r = i % 2 ? 2.2 : 5.0, a = M_PI / 5 * i - M_PI / 2;
      star << QPointF(6.5 + r * std::cos(a), 13.0 + r * std::sin(a));
    }
    p.setPen(QPen(QColor(0xB0, 0x60, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xD0, 0x20));
    p.drawPolygon(star);
  });
}

QIcon EditStationGlyph() {
  return Glyph([](QPainter& p) {
    // A pencil from the lower left to the upper right.
    p.translate(10, 10);
    // After the rotation, local +x points up and to the right. The eraser end (x 5.5 to 8.5)
    // therefore lands upper right and the tip at x -9 lands lower left, with the body spanning x
    // -4.5 to 5.5.
    p.rotate(-45);
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
    p.setBrush(QColor(0xF0, 0xB0, 0x10));
    p.drawRect(QRectF(-4.5, -2.5, 10, 5));
    p.setBrush(QColor(0xD0, 0x40, 0x40));
    p.drawRect(QRectF(5.5, -2.5, 3, 5));
    p.setBrush(QColor(0xF5, 0xDC, 0xB0));
    p.drawPolygon(QPolygonF({{-4.5, -2.5}, {-9.0, 0}, {-4.5, 2.5}}));
    p.setBrush(QColor(0x20, 0x20, 0x20));
    // The small dark triangle is the lead at the very point of the wooden tip.
    p.drawPolygon(QPolygonF({{-7.5, -0.85}, {-9.0, 0}, {-7.5, 0.85}}));
  });
}

QIcon DeleteStationGlyph() {
  return Glyph([](QPainter& p) {
    // Round caps on a 3.5-unit pen give the cross rounded ends; both arms span 4.5 to 15.5 in each
    // direction.
    p.setPen(QPen(QColor(0xD0, 0x10, 0x10), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4.5, 4.5), QPointF(15.5, 15.5));
    p.drawLine(QPointF(15.5, 4.5), QPointF(4.5, 15.5));
  });
}

}  // namespace configurator::windows
