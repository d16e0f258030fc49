#pragma once

#include "FakeEngine.h"

// A fake engine that, like the Justdial engine, has its own blocking warning.
class FakeJustdialEngine : public FakeEngine
{
    Q_OBJECT

public:
    using FakeEngine::FakeEngine;

Q_SIGNALS:
    void ip_blocked_for_justdial();
};
