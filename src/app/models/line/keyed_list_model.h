#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>

// A list model whose rows are replaced by a fresh list now and then (a reload of the store) and
// that shows each replacement to views as the fine-grained changes it amounts to: rows keyed
// alike are matched, the rows that went are removed, new ones inserted, moved ones moved and only
// the changed roles of a kept row reported. A view keeps its scroll position and the delegates of
// unchanged rows; the model is never reset.
template <class Item, class Key> class KeyedListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }

    const QList<Item>& items() const { return rows_; }

protected:
    // Keys are unique within one list.
    virtual Key keyOf(const Item& item) const = 0;
    // Takes the fresh value of a kept row into rows_[row] and gives the roles whose data changed
    // (none: views are told nothing).
    virtual QList<int> refreshRow(int row, const Item& fresh) = 0;
    virtual void rowInserted(int) {}
    virtual void rowAboutToBeRemoved(int) {}

    // Returns whether views were told anything.
    bool update(const QList<Item>& fresh) {
        bool told = false;
        QSet<Key> freshKeys;
        freshKeys.reserve(fresh.size());
        for (const Item& item : fresh)
            freshKeys.insert(keyOf(item));
        for (int last = int(rows_.size()) - 1; last >= 0; --last) {
            if (freshKeys.contains(keyOf(rows_[last])))
                continue;
            int first = last;
            while (first > 0 && !freshKeys.contains(keyOf(rows_[first - 1])))
                --first;
            beginRemoveRows(QModelIndex(), first, last);
            for (int row = last; row >= first; --row)
                rowAboutToBeRemoved(row);
            rows_.remove(first, last - first + 1);
            endRemoveRows();
            told = true;
            last = first;
        }
        for (int row = 0; row < fresh.size(); ++row) {
            const Key key = keyOf(fresh[row]);
            int found = row;
            while (found < rows_.size() && keyOf(rows_[found]) != key)
                ++found;
            if (found == rows_.size()) {
                beginInsertRows(QModelIndex(), row, row);
                rows_.insert(row, fresh[row]);
                rowInserted(row);
                endInsertRows();
                told = true;
                continue;
            }
            if (found != row) {
                beginMoveRows(QModelIndex(), found, found, QModelIndex(), row);
                rows_.move(found, row);
                endMoveRows();
                told = true;
            }
            const QList<int> roles = refreshRow(row, fresh[row]);
            if (!roles.isEmpty()) {
                Q_EMIT dataChanged(index(row), index(row), roles);
                told = true;
            }
        }
        return told;
    }

    QList<Item> rows_;
};
