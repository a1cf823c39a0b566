#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <mutex>

namespace cotacao::server {

struct LoginThrottleOptions
{
    int firstDelayMs = 1000;   // the first of the growing delays; each next one doubles
    int maxCnpjDelayMs = 5000; // a CNPJ's delay grows up to this, and is never a lockout
    int lockoutMs = 15 * 60 * 1000;
};

// Slows password guessing. Per source address: free for the first failures, then a growing
// delay, then a lockout of the address. Per CNPJ: a growing delay, capped, never a lockout,
// so that a guesser elsewhere cannot lock a supplier out. A delay holds back the next attempt,
// however many connections it comes on. A CNPJ that has logged in from an address before is
// spared that address's delay and lockout (its own delay still holds), so that one guesser
// behind a carrier's shared address does not lock out the suppliers who work from it. Every
// step is logged.
class LoginThrottle final
{
public:
    static constexpr int kFreeFailuresPerAddress = 5;
    static constexpr int kFailuresBeforeLockout = 10;

    explicit LoginThrottle(const LoginThrottleOptions &options);

    struct Admission
    {
        bool lockedOut = false;
        int waitMs = 0; // before the attempt is checked
    };
    Admission admit(const QString &address, const QString &cnpj);
    void failed(const QString &address, const QString &cnpj);
    void succeeded(const QString &address, const QString &cnpj);

private:
    using Clock = std::chrono::steady_clock;
    struct Record
    {
        int failures = 0;
        Clock::time_point nextAttempt{};
        Clock::time_point lastFailure{};
        Clock::time_point lockedUntil{};
    };

    int addressDelayMs(int failures) const;
    int cnpjDelayMs(int failures) const;
    void forgetStale(Clock::time_point now);
    bool loggedInBefore(const QString &address, const QString &cnpj, Clock::time_point now);
    Record &recordOf(std::map<QString, Record> &records, const QString &key, Clock::time_point now);

    LoginThrottleOptions m_options;
    std::mutex m_mutex;
    std::map<QString, Record> m_addresses;
    std::map<QString, Record> m_cnpjs;
    std::map<std::pair<QString, QString>, Clock::time_point> m_knownLogins; // (address, CNPJ): last login
};

} // namespace cotacao::server
