#include "hover_region.h"

#include <QCursor>

HoverRegion::HoverRegion(QQuickItem* parent) : QQuickItem(parent) {
    setAcceptHoverEvents(true);
    setCursor(Qt::PointingHandCursor);
}

void HoverRegion::hoverEnterEvent(QHoverEvent* event) {
    onHover(event);
}

void HoverRegion::hoverMoveEvent(QHoverEvent* event) {
    onHover(event);
}

void HoverRegion::hoverLeaveEvent(QHoverEvent* event) {
    setHovered(false);
    event->ignore();
}

void HoverRegion::onHover(QHoverEvent* event) {
    // When items change under a still pointer, the window re-delivers the pointer's last position as
    // a hover without movement; only a real move counts.
    if (event->position() != event->oldPosF())
        setHovered(true);
    // Not consumed: other items may follow the pointer too.
    event->ignore();
}

void HoverRegion::setHovered(bool hovered) {
    if (hovered_ == hovered)
        return;
    hovered_ = hovered;
    emit hoveredChanged();
}
