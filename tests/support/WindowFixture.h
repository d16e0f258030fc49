#pragma once

#include "FakeEngine.h"
#include "FakePlatform.h"
#include "app/MainWindow.h"

#include <QList>
#include <QTemporaryDir>

// A main window with its tabs loaded, whose scrapes run scripted fake engines. The application
// data directory lies in a temporary folder and the publisher service at a closed local port,
// so nothing leaves the machine.
class WindowFixture
{
public:
    struct Start
    {
        DirectorySite site;
        QStringList keywords;
        QStringList locations;
    };

    WindowFixture();
    ~WindowFixture();

    // What the next engines run; kind of engine; no engine at all.
    FakeEngine::Script script;
    bool justdial = false;
    bool no_engine = false;

    // Every engine asked of the factory, in order.
    QList<Start> starts;

    // The current engine, or nullptr.
    FakeEngine *engine() const;

    // Lets the current engine pass its next hold() and waits until it has reached the one after
    // or ended; then delivers what it sent. False on time-out.
    bool step();
    // Waits until the current engine has reached its `count`-th hold() (or ended).
    bool reach_hold(int count);
    // Waits until the current engine's run has ended and the window has handled its end.
    bool finish();

private:
    QTemporaryDir m_data_dir;
    std::shared_ptr<FakePlatform> m_platform;
    ScopedPlatform m_scope;

public:
    MainWindow window;
};
