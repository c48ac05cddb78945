#include "ui/common/kept_part.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QMetaProperty>
#include <QPalette>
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

// Fonts and colours as the widgets were given them: what is set on both
// (on them or above them) compares. What one only inherits is left out: Qt
// resolves what a widget inherits under a style sheet differently for a
// widget made before its window showed and one made after.
bool sameFont(const QFont& a, const QFont& b) {
    const uint both = a.resolveMask() & b.resolveMask();
    QFont x = a;
    QFont y = b;
    x.setResolveMask(both);
    y.setResolveMask(both);
    return x.resolve(QFont()) == y.resolve(QFont());
}

bool samePalette(const QPalette& a, const QPalette& b) {
    const QPalette::ResolveMask both = a.resolveMask() & b.resolveMask();
    QPalette x = a;
    QPalette y = b;
    x.setResolveMask(both);
    y.setResolveMask(both);
    return x.resolve(QPalette()) == y.resolve(QPalette());
}

// What a widget paints with beyond its class's own properties: its font and
// colours, and the room it is given.
bool samePainting(const QWidget* a, const QWidget* b) {
    if (a->testAttribute(Qt::WA_SetFont) != b->testAttribute(Qt::WA_SetFont) ||
        a->testAttribute(Qt::WA_SetPalette) != b->testAttribute(Qt::WA_SetPalette))
        return false;
    if (!sameFont(a->font(), b->font()) || !samePalette(a->palette(), b->palette())) return false;
    if (a->autoFillBackground() != b->autoFillBackground() ||
        a->backgroundRole() != b->backgroundRole() || a->foregroundRole() != b->foregroundRole())
        return false;
    if (a->minimumSize() != b->minimumSize() || a->maximumSize() != b->maximumSize() ||
        a->sizePolicy() != b->sizePolicy() || a->contentsMargins() != b->contentsMargins())
        return false;
    const QLayout* la = a->layout();
    const QLayout* lb = b->layout();
    if (!la || !lb) return !la && !lb;
    return la->metaObject() == lb->metaObject() && la->contentsMargins() == lb->contentsMargins() &&
           la->spacing() == lb->spacing();
}

QList<kept::PartAction*> actionsOf(const QWidget* w) {
    QList<kept::PartAction*> out;
    for (QObject* o : w->children()) {
        if (auto* action = dynamic_cast<kept::PartAction*>(o)) out.append(action);
    }
    return out;
}

bool sameActions(const QWidget* a, const QWidget* b) {
    const QList<kept::PartAction*> as = actionsOf(a);
    const QList<kept::PartAction*> bs = actionsOf(b);
    if (as.size() != bs.size()) return false;
    for (qsizetype i = 0; i < as.size(); ++i) {
        if (as[i]->signal() != bs[i]->signal()) return false;
    }
    return true;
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
    if (!samePainting(a, b) || !sameActions(a, b)) return false;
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

// The kept tree runs the actions the fresh one (alike, sameLook) was made with.
void takeActions(QWidget* kept, QWidget* fresh) {
    const QList<kept::PartAction*> mine = actionsOf(kept);
    const QList<kept::PartAction*> theirs = actionsOf(fresh);
    for (qsizetype i = 0; i < std::min(mine.size(), theirs.size()); ++i)
        mine[i]->takeFrom(*theirs[i]);
    const QList<const QWidget*> keptChildren = childWidgets(kept);
    const QList<const QWidget*> freshChildren = childWidgets(fresh);
    for (qsizetype i = 0; i < std::min(keptChildren.size(), freshChildren.size()); ++i)
        takeActions(const_cast<QWidget*>(keptChildren[i]), const_cast<QWidget*>(freshChildren[i]));
}

// A fresh part is compared as it would show: under the parent of the shown
// one, from which it inherits its font, colours and style sheet, polished.
void asItWouldShow(QWidget* fresh, QWidget* parent) {
    if (!fresh->parentWidget() && parent) fresh->setParent(parent);
    fresh->ensurePolished();
}

// Drops fresh for kept, which looks the same and takes its actions.
void keepFor(QWidget* kept, QWidget* fresh) {
    takeActions(kept, fresh);
    delete fresh;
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
    if (slot && fresh) {
        asItWouldShow(fresh, slot->parentWidget());
        slot->ensurePolished();
        if (sameLook(slot, fresh)) {
            keepFor(slot, fresh);
            return false;
        }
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
            if (shown) {
                asItWouldShow(w, parent);
                shown->ensurePolished();
            }
            if (shown && sameLook(shown, w)) {
                keepFor(shown, w);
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

namespace kept {

PartAction::PartAction(QWidget* part, QByteArray signal, QObject* context)
    : QObject(part),
      _context(context),
      _hasContext(context != nullptr),
      _signal(std::move(signal)) {}

}  // namespace kept

}  // namespace zendrel
