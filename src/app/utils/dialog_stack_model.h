#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUrl>
#include <QVariantMap>

// The dialogs on screen, bottom first, as the overlay layer draws them. A closed dialog stays in the
// list, marked as closing, while it fades out, so its delegate is not torn down mid-animation.
class DialogStackModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        DialogIdRole = Qt::UserRole + 1,
        MaxWidthRole,
        ContentSourceRole,
        ContentPropertiesRole,
        ClosingRole,
        AlignmentRole,
        ContentDrawsFrameRole,
    };

    struct Row {
        int dialogId = 0;
        double maxWidth = 0;
        QUrl contentSource;
        QVariantMap contentProperties;
        bool closing = false;
        Qt::Alignment alignment = Qt::AlignCenter;
        bool contentDrawsFrame = false;
    };

    explicit DialogStackModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return rows_; }

    void append(Row row);
    void markClosing(int dialogId);
    void remove(int dialogId);

private:
    int indexOf(int dialogId) const;

    QList<Row> rows_;
};
