#pragma once

// Parts of a screen made anew from the state are put in place only when they
// look different from the ones shown, so a change that does not concern a part
// leaves it, and what the user holds in it, alone.

#include <QList>
#include <QPointer>

class QBoxLayout;
class QWidget;

namespace zendrel {

// Whether two widget trees look alike: the same kinds and keys in the same
// order, with the same texts, states, styles and properties. A class of the
// program matches only when it paints from its properties alone and says so
// with Q_CLASSINFO("look", "properties").
bool sameLook(const QWidget* a, const QWidget* b);

// Shows fresh in slot's place in layout (at the end when slot is empty), unless
// the widget shown there looks the same: then fresh is dropped and the shown
// one stays. A replaced part goes later (it may be the sender of what caused
// this), and the focus it held moves to the fresh widget of the same key.
// Answers whether fresh was put in.
bool keepOrReplace(QBoxLayout* layout, QWidget*& slot, QWidget* fresh);
bool keepOrReplace(QBoxLayout* layout, QPointer<QWidget>& slot, QWidget* fresh);

// Lays out elements in box under parent, in order: an element given again
// stays, and so does the one before at its place that looks the same as the
// new one (which is dropped); the others before go later. Spacings and
// stretches in box go too.
void keepOrReplaceAll(QBoxLayout* box, QWidget* parent, const QList<QWidget*>& elements);

}  // namespace zendrel
