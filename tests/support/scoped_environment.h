#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace zendrel::test {

// A variable of this process's environment for a scope: what is started or
// read meanwhile (a browser program, the local time zone) takes it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        if (_had) {
            qputenv(_name, _old);
        } else {
            qunsetenv(_name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* _name;
    bool _had;
    QByteArray _old;
};

}  // namespace zendrel::test
