#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QWidget>

#include <utility>
#include <vector>

namespace zendrel {

// A column (or row) of child widgets, one per key, that follows a list of
// items in place: a widget whose key is still there is kept and updated, not
// made again, so its focus, selection and scroll state survive; widgets of
// keys that went away are deleted; new keys get new widgets. Linear in the
// number of items.
class KeyedList : public QWidget {
    Q_OBJECT

public:
    explicit KeyedList(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

    // key(item) answers the item's QString key (the first of equal keys wins);
    // make(item) answers a new widget; update(widget, item) refreshes a kept one.
    template <typename Item, typename KeyFn, typename MakeFn, typename UpdateFn>
    void sync(const QList<Item>& items, KeyFn key, MakeFn make, UpdateFn update) {
        std::vector<std::pair<QString, QWidget*>> order;
        order.reserve(size_t(items.size()));
        QHash<QString, QWidget*> seen;
        seen.reserve(items.size());
        for (const Item& item : items) {
            QString k = key(item);
            if (seen.contains(k)) continue;
            QWidget* w = _byKey.value(k);
            if (w) {
                update(w, item);
            } else {
                w = make(item);
            }
            seen.insert(k, w);
            order.emplace_back(std::move(k), w);
        }
        apply(std::move(order), std::move(seen));
    }

    QWidget* widgetFor(const QString& key) const { return _byKey.value(key); }
    QStringList keys() const { return _keys; }
    int count() const { return int(_keys.size()); }
    QBoxLayout* boxLayout() const { return _box; }

private:
    QBoxLayout* _box;
    QHash<QString, QWidget*> _byKey;
    QStringList _keys;

    void apply(std::vector<std::pair<QString, QWidget*>> order, QHash<QString, QWidget*> byKey);
};

}  // namespace zendrel
