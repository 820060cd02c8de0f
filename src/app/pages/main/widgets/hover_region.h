#pragma once

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The pointer region under HoverBox: hovered once the pointer moves inside it, no longer hovered when
// the pointer leaves. A region that appears under a pointer that stays still is not hovered until the
// pointer moves. It shows the hand cursor and takes no clicks: they go to its children.
class HoverRegion : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hovered READ hovered NOTIFY hoveredChanged)

public:
    explicit HoverRegion(QQuickItem* parent = nullptr);

    bool hovered() const { return hovered_; }

Q_SIGNALS:
    void hoveredChanged();

protected:
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;

private:
    void onHover(QHoverEvent* event);
    void setHovered(bool hovered);

    bool hovered_ = false;
};
