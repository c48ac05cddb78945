#pragma once

// The welcome tour: a dialog of topics that each say where something is,
// most of them taking the member straight there.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

namespace zendrel {

// One topic of the tour. Its action runs with the context of the home
// screen's page; none for a topic that only tells.
struct WelcomeTopic {
    QString id;
    QString icon;
    QString title;
    QString description;
    std::function<QCoro::Task<>(QWidget* context)> action;
};
const QList<WelcomeTopic>& welcomeTopics();

// Shows the tour over context's window; completes once it has closed.
QCoro::Task<> showWelcomeTour(QWidget* context);

}  // namespace zendrel
