/*
 * Decides how long a login attempt must wait, from the failures counted for its address and for
 * its CNPJ. admit() comes first and either refuses or books a turn in both records; the caller
 * does the waiting, then reports the result through failed() or succeeded(), which change what
 * later calls to admit() see. One mutex covers all the tables, and the private helpers that touch
 * them rely on their caller holding it. Everything is kept in memory, so a restart begins with no
 * failures, lockouts or known logins.
 */
#include "LoginThrottle.h"

#include "Log.h"

#include <algorithm>

namespace cotacao::server {

namespace {

constexpr size_t kRecordsBeforeCleaning = 4096;
// How long a login from an address vouches for later ones of the same CNPJ from there.
constexpr auto kKnownLoginLife = std::chrono::hours(24 * 30);

// first, twice that, four times ... for the steps past the free ones.
qint64 doubled(int firstMs, int steps)
{
    // The clamp keeps the shift within range however many failures there are; callers then cut the
    // result to their own limit.
    return qint64(firstMs) << std::clamp(steps, 0, 20);
}

QString secondsText(qint64 milliseconds)
{
    return QString::number(double(milliseconds) / 1000.0);
}

} // namespace

LoginThrottle::LoginThrottle(const LoginThrottleOptions &options)
    : m_options(options)
{
}

int LoginThrottle::addressDelayMs(int failures) const
{
    if (failures < kFreeFailuresPerAddress)
        return 0;
    // With the default options, 5 failures give 1 s, 6 give 2 s and 9 give 16 s.
    return int(std::min<qint64>(doubled(m_options.firstDelayMs, failures - kFreeFailuresPerAddress), m_options.lockoutMs));
}

int LoginThrottle::cnpjDelayMs(int failures) const
{
    if (failures < 1)
        return 0;
    // With the default options: 1, 2 and 4 s, then 5 s from the fourth failure on.
    return int(std::min<qint64>(doubled(m_options.firstDelayMs, failures - 1), m_options.maxCnpjDelayMs));
}

LoginThrottle::Admission LoginThrottle::admit(const QString &address, const QString &cnpj)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // Must run before the records are looked up: a fresh record counts as stale, and erasing it
    // would leave the references below dangling.
    forgetStale(now);
    Record &byCnpj = recordOf(m_cnpjs, cnpj, now);
    Record &byAddress = recordOf(m_addresses, address, now);
    const bool known = loggedInBefore(address, cnpj, now);
    // Returns before any turn is booked, so refused attempts don't push back the CNPJ's next one.
    if (byAddress.lockedUntil > now && !known)
        return {true, 0};
    if (byAddress.lockedUntil > now || (known && byAddress.nextAttempt > now))
        logLine(QStringLiteral("login for CNPJ %1 from %2 not held back by the address: it logged in from there before")
                    .arg(cnpj, address));
    // Each attempt takes its turn: the one after it waits the delay from its start.
    const Clock::time_point start = std::max({now, known ? now : byAddress.nextAttempt, byCnpj.nextAttempt});
    if (!known)
        byAddress.nextAttempt = start + std::chrono::milliseconds(addressDelayMs(byAddress.failures));
    // Booked from start, not from now, so simultaneous attempts queue up: three for a CNPJ with 2
    // failures and no turn pending, from new addresses, wait 0, 2 and 4 s by default.
    byCnpj.nextAttempt = start + std::chrono::milliseconds(cnpjDelayMs(byCnpj.failures));
    return {false, int(std::chrono::duration_cast<std::chrono::milliseconds>(start - now).count())};
}

void LoginThrottle::failed(const QString &address, const QString &cnpj)
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    Record &byAddress = recordOf(m_addresses, address, now);
    byAddress.failures += 1;
    byAddress.lastFailure = now;
    if (byAddress.failures >= kFailuresBeforeLockout) {
        byAddress.lockedUntil = now + std::chrono::milliseconds(m_options.lockoutMs);
        logLine(QStringLiteral("logins from %1 locked out for %2 s after %3 failures")
                    .arg(address, secondsText(m_options.lockoutMs))
                    .arg(byAddress.failures));
        // Counting begins afresh after the lockout, with the free failures again; the log line
        // above needs the old count.
        byAddress.failures = 0;
    } else if (byAddress.failures >= kFreeFailuresPerAddress) {
        logLine(QStringLiteral("logins from %1: %2 failures; the next attempt waits %3 s")
                    .arg(address)
                    .arg(byAddress.failures)
                    .arg(secondsText(addressDelayMs(byAddress.failures))));
    }
    Record &byCnpj = recordOf(m_cnpjs, cnpj, now);
    byCnpj.failures += 1;
    byCnpj.lastFailure = now;
    logLine(QStringLiteral("logins for CNPJ %1: %2 failures; the next attempt waits %3 s")
                .arg(cnpj)
                .arg(byCnpj.failures)
                .arg(secondsText(cnpjDelayMs(byCnpj.failures))));
}

void LoginThrottle::succeeded(const QString &address, const QString &cnpj)
{
    std::lock_guard lock(m_mutex);
    // Drops the CNPJ's failures and its pending turn. The address keeps its own, since other CNPJs
    // may share it.
    m_cnpjs.erase(cnpj);
    m_knownLogins[{address, cnpj}] = Clock::now();
}

bool LoginThrottle::loggedInBefore(const QString &address, const QString &cnpj, Clock::time_point now)
{
    const auto found = m_knownLogins.find({address, cnpj});
    return found != m_knownLogins.end() && now - found->second < kKnownLoginLife;
}

// Failures are forgotten a lockout's time after the last one.
LoginThrottle::Record &LoginThrottle::recordOf(std::map<QString, Record> &records, const QString &key,
                                               Clock::time_point now)
{
    Record &record = records[key];
    // Only the count is reset; a turn or lockout still ahead stays in force.
    if (record.failures > 0 && now - record.lastFailure > std::chrono::milliseconds(m_options.lockoutMs))
        record.failures = 0;
    return record;
}

// The tables stay small: records with nothing left to hold are dropped.
void LoginThrottle::forgetStale(Clock::time_point now)
{
    const auto stale = [&](const auto &entry) {
        const Record &record = entry.second;
        return record.lockedUntil <= now && record.nextAttempt <= now
            && now - record.lastFailure > std::chrono::milliseconds(m_options.lockoutMs);
    };
    // The size only triggers a sweep; records still in force are kept, however many they are.
    for (auto *records : {&m_addresses, &m_cnpjs})
        if (records->size() > kRecordsBeforeCleaning)
            std::erase_if(*records, stale);
    if (m_knownLogins.size() > kRecordsBeforeCleaning)
        std::erase_if(m_knownLogins, [&](const auto &entry) { return now - entry.second >= kKnownLoginLife; });
}

} // namespace cotacao::server
