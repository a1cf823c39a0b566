#pragma once

namespace cotacao::app {

// Shows the busy cursor for its lifetime, so every way out of the work restores the default.
class BusyCursor final
{
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace cotacao::app
