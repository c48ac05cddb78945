#include "ui/common/kept_part.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QMetaProperty>
#include <QPixmap>
#include <QSet>
#include <QWidget>

namespace zendrel {

namespace {

// Properties that follow the pointer, the layout or the user's typing rather
// than what the part shows.
bool transient(const char* name) {
    static const char* const skipped[] = {
        "frameRect",       "down",         "cursorPosition", "modified",
        "hasSelectedText", "selectedText", "undoAvailable",  "redoAvailable",
        "frameWidth",      "sliderDown",   "sliderPosition", "horizontalScrollBarPolicy",
    };
    for (const char* s : skipped) {
        if (qstrcmp(s, name) == 0) return true;
    }
    return false;
}

// Small pictures drawn anew compare by their pixels; large ones by their cache
// keys (made anew, they count as changed).
bool samePicture(const QPixmap& a, const QPixmap& b) {
    if (a.cacheKey() == b.cacheKey()) return true;
    if (a.size() != b.size() || a.width() * a.height() > 128 * 128) return false;
    return a.toImage() == b.toImage();
}

bool sameIcon(const QIcon& a, const QIcon& b) {
    if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
    const QList<QSize> sizes = a.availableSizes();
    if (sizes != b.availableSizes()) return false;
    const QSize size = sizes.isEmpty() ? QSize(16, 16) : sizes.first();
    return samePicture(a.pixmap(size), b.pixmap(size));
}

bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.metaType() != b.metaType()) return false;
    switch (a.metaType().id()) {
        case QMetaType::QPixmap:
            return samePicture(a.value<QPixmap>(), b.value<QPixmap>());
        case QMetaType::QIcon:
            return sameIcon(a.value<QIcon>(), b.value<QIcon>());
        default:
            return a == b;
    }
}

bool hiddenByHand(const QWidget* w) {
    return w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->isHidden();
}

// Windows a widget owns (a drop-down's list, made when it first opens) are
// not part of its look.
QList<const QWidget*> childWidgets(const QWidget* w) {
    QList<const QWidget*> out;
    for (const QObject* o : w->children()) {
        if (!o->isWidgetType()) continue;
        const auto* child = static_cast<const QWidget*>(o);
        if (!child->isWindow()) out.append(child);
    }
    return out;
}

bool sameOwn(const QWidget* a, const QWidget* b) {
    const QMetaObject* meta = a->metaObject();
    if (meta != b->metaObject() || a->objectName() != b->objectName()) return false;
    if (a->toolTip() != b->toolTip() || a->styleSheet() != b->styleSheet()) return false;
    if (a->testAttribute(Qt::WA_ForceDisabled) != b->testAttribute(Qt::WA_ForceDisabled))
        return false;
    if (hiddenByHand(a) != hiddenByHand(b)) return false;
    // A class of the program may paint from its own members: its look can be
    // compared only when it says it paints from its properties.
    if (!QByteArray(meta->className()).startsWith('Q') &&
        meta->indexOfClassInfo("look") < meta->classInfoOffset())
        return false;
    for (int i = QWidget::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (!p.isReadable() || transient(p.name())) continue;
        QVariant va = p.read(a);
        QVariant vb = p.read(b);
        // A label left to guess is made plain when polished (the theme's rule).
        if (qstrcmp(p.name(), "textFormat") == 0) {
            for (QVariant* v : {&va, &vb}) {
                if (v->value<Qt::TextFormat>() == Qt::AutoText)
                    *v = QVariant::fromValue(Qt::PlainText);
            }
        }
        if (!sameValue(va, vb)) return false;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(a)) {
        const auto* other = static_cast<const QComboBox*>(b);
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->itemText(i) != other->itemText(i) ||
                combo->itemData(i) != other->itemData(i))
                return false;
        }
    }
    // Dynamic properties of the program's own; Qt's ("_q_...") follow polishing.
    const auto own = [](const QWidget* w) {
        QList<QByteArray> names = w->dynamicPropertyNames();
        names.removeIf([](const QByteArray& n) { return n.startsWith("_q_"); });
        return names;
    };
    const QList<QByteArray> names = own(a);
    if (names != own(b)) return false;
    for (const QByteArray& name : names) {
        if (!sameValue(a->property(name), b->property(name))) return false;
    }
    return true;
}

QWidget* sameKeyIn(QWidget* root, const QWidget* like) {
    if (like->objectName().isEmpty()) return nullptr;
    if (root->objectName() == like->objectName() && root->metaObject() == like->metaObject())
        return root;
    for (QWidget* w : root->findChildren<QWidget*>(like->objectName())) {
        if (w->metaObject() == like->metaObject()) return w;
    }
    return nullptr;
}

}  // namespace

bool sameLook(const QWidget* a, const QWidget* b) {
    if (!a || !b) return a == b;
    if (!sameOwn(a, b)) return false;
    const QList<const QWidget*> as = childWidgets(a);
    const QList<const QWidget*> bs = childWidgets(b);
    if (as.size() != bs.size()) return false;
    for (qsizetype i = 0; i < as.size(); ++i) {
        if (!sameLook(as[i], bs[i])) return false;
    }
    return true;
}

bool keepOrReplace(QBoxLayout* layout, QWidget*& slot, QWidget* fresh) {
    if (slot == fresh) return false;
    if (slot && fresh && sameLook(slot, fresh)) {
        delete fresh;
        return false;
    }
    const int at = slot ? layout->indexOf(slot) : -1;
    QWidget* focused = nullptr;
    if (slot) {
        QWidget* f = slot->window()->focusWidget();
        if (f && (f == slot || slot->isAncestorOf(f))) focused = f;
        slot->hide();
        layout->removeWidget(slot);
        slot->deleteLater();
    }
    slot = fresh;
    if (!fresh) return false;
    layout->insertWidget(at < 0 ? layout->count() : at, fresh);
    if (focused) {
        if (QWidget* same = sameKeyIn(fresh, focused)) same->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

bool keepOrReplace(QBoxLayout* layout, QPointer<QWidget>& slot, QWidget* fresh) {
    QWidget* shown = slot.data();
    const bool put = keepOrReplace(layout, shown, fresh);
    slot = shown;
    return put;
}

void keepOrReplaceAll(QBoxLayout* box, QWidget* parent, const QList<QWidget*>& elements) {
    QWidget* focused = parent->window()->focusWidget();
    if (focused && !parent->isAncestorOf(focused)) focused = nullptr;
    QList<QWidget*> before;
    while (QLayoutItem* item = box->takeAt(0)) {
        if (QWidget* w = item->widget()) before.append(w);
        delete item;
    }
    QSet<QWidget*> kept;
    for (QWidget* w : elements) {
        if (w && before.contains(w)) kept.insert(w);
    }
    // A keyed element is matched with the shown one of its key, so a line put
    // in above it does not make it and everything after it new; the others
    // are matched in order among the shown ones without a key.
    QHash<QString, QList<QWidget*>> keyed;
    QList<QWidget*> plain;
    for (QWidget* w : std::as_const(before)) {
        if (kept.contains(w)) continue;
        if (w->objectName().isEmpty()) {
            plain.append(w);
        } else {
            keyed[w->objectName()].append(w);
        }
    }
    qsizetype at = 0;
    QList<QWidget*> fresh;
    for (QWidget* w : elements) {
        if (!w) continue;
        if (!kept.contains(w)) {
            QWidget* shown = nullptr;
            if (!w->objectName().isEmpty()) {
                for (QWidget* c : keyed.value(w->objectName())) {
                    if (!kept.contains(c)) {
                        shown = c;
                        break;
                    }
                }
            } else if (at < plain.size()) {
                shown = plain[at++];
            }
            if (shown && sameLook(shown, w)) {
                delete w;
                w = shown;
                kept.insert(w);
            } else {
                fresh.append(w);
            }
        }
        if (w->parentWidget() != parent) w->setParent(parent);
        box->addWidget(w);
        w->show();
    }
    for (QWidget* w : std::as_const(before)) {
        if (kept.contains(w)) continue;
        // The focus in a part that goes moves to the fresh widget of the same key.
        if (focused && (w == focused || w->isAncestorOf(focused))) {
            for (QWidget* made : std::as_const(fresh)) {
                if (QWidget* same = sameKeyIn(made, focused)) {
                    same->setFocus(Qt::OtherFocusReason);
                    break;
                }
            }
        }
        w->hide();
        w->deleteLater();
    }
}

}  // namespace zendrel
