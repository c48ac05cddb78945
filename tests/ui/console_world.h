#pragma once

// The moderation console's pages on a navigator inside the sheet world, over
// the real state and the loopback account service.

#include "support/await.h"
#include "ui/drain.h"
#include "ui/home/root.h"
#include "ui/kit/page_navigator.h"
#include "ui/sheet_world.h"

#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace zendrel::test {

struct ConsoleWorld : SheetWorld {
    PageNavigator* nav = nullptr;

    explicit ConsoleWorld(QSize size = QSize(720, 860)) : SheetWorld(size) {
        f.account.on("GET", QStringLiteral("/api/mod/queue"),
                     HttpAnswer::json(QJsonObject{{"reports_open", 0}, {"appeals_pending", 0}}));
    }

    // Shows page as the navigator's first page.
    template <typename W>
    W* show(W* page) {
        nav = new PageNavigator(page);
        auto* scope = new AppScope(state(), nav, &window);
        auto* box = new QVBoxLayout(&window);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(scope);
        scope->show();
        toasts->raise();
        drainUi(&f.clock);
        return page;
    }

    // Waits until the control shows up (in the overlay on top, else the window).
    template <typename T = QWidget>
    T* waitKey(const QString& key) {
        T* found = nullptr;
        waitFor([&] { return (found = find<T>(key)) != nullptr && found->isVisible(); }, f.clock);
        return found;
    }
    // Saves the page on top scrolled to its end too, as "<name>_end".
    void saveBoth(const QString& name) {
        save(name);
        QWidget* page = nav->currentPage();
        for (QScrollArea* area : page->findChildren<QScrollArea*>()) {
            if (area->verticalScrollBar()->maximum() > 0)
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        }
        save(name + QStringLiteral("_end"));
    }
    // Every request of that method to path so far.
    qsizetype count(const QByteArray& method, const QString& path) const {
        return f.account.requestsTo(method, path).size();
    }
    void type(const QString& key, const QString& text) {
        auto* edit = find<QPlainTextEdit>(key);
        QVERIFY2(edit, qPrintable(QStringLiteral("no field ") + key));
        edit->setFocus();
        edit->insertPlainText(text);
    }
    // The texts of every label under w, in order.
    static QStringList texts(const QWidget* w) {
        QStringList out;
        for (const QLabel* l : w->findChildren<QLabel*>()) {
            if (!l->isVisibleTo(w->window())) continue;
            const QVariant plain = l->property("plain");
            out << (plain.isValid() ? plain.toString() : l->text());
        }
        return out;
    }
    bool shows(const QWidget* w, const QString& text) const { return texts(w).contains(text); }
};

}  // namespace zendrel::test
