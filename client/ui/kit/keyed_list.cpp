#include "ui/kit/keyed_list.h"

namespace zendrel {

KeyedList::KeyedList(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent),
      _box(new QBoxLayout(
          orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(0);
}

void KeyedList::apply(std::vector<std::pair<QString, QWidget*>> order,
                      QHash<QString, QWidget*> byKey) {
    // Widgets whose keys went away.
    for (auto it = _byKey.cbegin(); it != _byKey.cend(); ++it) {
        if (byKey.value(it.key()) != it.value()) {
            QWidget* gone = it.value();
            _box->removeWidget(gone);
            gone->hide();
            gone->deleteLater();
        }
    }

    bool sameOrder = qsizetype(order.size()) == _keys.size();
    for (size_t i = 0; sameOrder && i < order.size(); ++i) {
        sameOrder = order[i].first == _keys[qsizetype(i)];
    }
    if (!sameOrder) {
        // Taking the items out and adding them back in the new order keeps
        // every widget (and its focus) alive and costs one pass.
        while (_box->count() > 0) delete _box->takeAt(_box->count() - 1);
        _keys.clear();
        _keys.reserve(qsizetype(order.size()));
        for (auto& [key, w] : order) {
            bool fresh = w->parentWidget() != this;
            _box->addWidget(w);
            if (fresh) w->show();
            _keys.append(key);
        }
    }
    _byKey = std::move(byKey);
}

}  // namespace zendrel
