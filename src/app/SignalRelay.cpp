/*
 * Binds a signal found by its text signature at run time to a stored function, through a small
 * QObject whose one slot calls that function. The relay is parented to the sender, so it lives
 * exactly as long as the sender.
 */
#include "app/SignalRelay.h"

#include <QMetaMethod>

SignalRelay::SignalRelay(std::function<void()> action, QObject *parent)
    : QObject(parent)
    , m_action(std::move(action))
{
}

SignalRelay *SignalRelay::connect_by_name(QObject *sender, const char *signature, std::function<void()> action)
{
    const QMetaObject *meta = sender->metaObject();
    // Normalising lets a signature written with extra blanks still match the declared signal.
    const int index = meta->indexOfSignal(QMetaObject::normalizedSignature(signature).constData());
    if (index < 0)
        return nullptr;
    // Parented to the sender, so deleting the sender deletes the relay and its connection.
    auto *relay = new SignalRelay(std::move(action), sender);
    const QMetaMethod slot = relay->metaObject()->method(relay->metaObject()->indexOfSlot("relay()"));
    QObject::connect(sender, meta->method(index), relay, slot);
    return relay;
}

void SignalRelay::relay()
{
    // An empty function makes the relay do nothing.
    if (m_action)
        m_action();
}
