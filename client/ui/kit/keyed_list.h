#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QSet>
#include <QString>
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

    // key(item) answers the item's QString key (the first of equal keys wins; it
    // is asked once per item, in order, so RepeatKeys can tell repeats apart);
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

// Keys for a list whose items' own keys may repeat (two entries with one id,
// or several without one), where each item is a row of its own: the first of a
// key keeps it and a repeat gets a line break and a count after it, so a row
// keeps its widget while those after it come and go.
class RepeatKeys {
public:
    QString operator()(const QString& key) {
        QString made = key;
        int& count = _counts[key];
        // A key of the list's own may read like a made one: count on past it.
        while (_used.contains(made)) made = key + u'\n' + QString::number(++count);
        _used.insert(made);
        return made;
    }

private:
    QHash<QString, int> _counts;
    QSet<QString> _used;
};

}  // namespace zendrel
