#pragma once

#include <QObject>

#include <functional>

// A receiver for a signal known only by name at run time: its slot `relay` calls the function.
// Deleting the relay (or its parent) also drops the calls already queued to it.
class SignalRelay : public QObject
{
    Q_OBJECT

public:
    SignalRelay(std::function<void()> action, QObject *parent);

    // Connects `sender`'s argument-less signal `signature` (for instance "ip_blocked()") to a new
    // relay owned by `sender`. Returns nullptr, connecting nothing, when `sender` has no such signal.
    static SignalRelay *connect_by_name(QObject *sender, const char *signature, std::function<void()> action);

public Q_SLOTS:
    void relay();

private:
    std::function<void()> m_action;
};
