/*
 * Writes an Excel serial date as text, following the tokens of one format section. The serial is
 * first rounded to the smallest unit the section shows, and the days, seconds and fraction are
 * then split off from that one whole number, so that a carry reaches all of them. Some tokens
 * depend on others: an AM/PM mark changes the hours, and an "m" is a month or a minute according
 * to its neighbours. These questions are answered by helpers that scan the section.
 */
#include "FormatCode.h"

#include <QDate>

#include <cmath>

namespace cotacao::sheet::format {

namespace {

constexpr double LastSerialDay = 2958465; // 31 December 9999

const char *const MonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char *const DayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct DateParts
{
    int year = 1900;
    int month = 1;
    int day = 0;
    int weekday = 0; // 0 = Sunday
};

// Excel's 1900 system counts a 29 February 1900 that never was (serial 60); serial 0 is
// "0 January 1900". Both are kept so that the text matches what Excel shows.
DateParts datePartsOf(qint64 days, bool date1904)
{
    DateParts p;
    if (date1904) {
        const QDate d = QDate(1904, 1, 1).addDays(days);
        // Qt numbers Monday 1 to Sunday 7; the remainder turns Sunday into 0, as DayNames expects.
        return {d.year(), d.month(), d.day(), d.dayOfWeek() % 7};
    }
    // Weekdays follow the serial, phantom day included: serial 1 gives 7 % 7 = 0, a Sunday, and
    // serial 61 gives 67 % 7 = 4, a Thursday.
    p.weekday = int((days + 6) % 7);
    if (days == 0)
        return p;
    if (days == 60) {
        p.month = 2;
        p.day = 29;
        return p;
    }
    // The base date moves back a day once serial 60 is past, to absorb the day that never was: 59
    // is 28 February and 61 is 1 March.
    const QDate d = QDate(1899, 12, days < 60 ? 31 : 30).addDays(days);
    p.year = d.year();
    p.month = d.month();
    p.day = d.day();
    return p;
}

int fractionDigitsShown(const Section &section)
{
    for (qsizetype i = 0; i + 1 < section.size(); ++i) {
        if (section[i].type == TokenType::Point && section[i + 1].type == TokenType::Digit) {
            int n = 0;
            for (qsizetype j = i + 1; j < section.size() && section[j].type == TokenType::Digit; ++j)
                ++n;
            // Thousandths are the finest fraction shown; further digit tokens add nothing to the
            // text.
            return qMin(n, 3);
        }
    }
    return 0;
}

bool hasAmPm(const Section &section)
{
    for (const Token &t : section) {
        // Only Date tokens count, so a slash in another kind of token does not switch to the
        // twelve-hour clock.
        if (t.type == TokenType::Date && t.text.contains(u'/'))
            return true;
    }
    return false;
}

// An "m" next to hours or seconds means minutes.
bool isMinute(const Section &section, qsizetype index)
{
    // The nearest Date token on the left decides first, skipping literals such as ":". In h:mm it
    // is the hour, so "mm" means minutes; in mm:ss there is none, and the seconds on the right
    // decide.
    for (qsizetype i = index - 1; i >= 0; --i) {
        if (section[i].type != TokenType::Date)
            continue;
        if (section[i].text.startsWith(u'h') || section[i].text == QLatin1String("[h]"))
            return true;
        break;
    }
    for (qsizetype i = index + 1; i < section.size(); ++i) {
        if (section[i].type != TokenType::Date)
            continue;
        return section[i].text.startsWith(u's') || section[i].text == QLatin1String("[s]");
    }
    return false;
}

QString twoDigits(qint64 v)
{
    return QString::number(v).rightJustified(2, u'0');
}

} // namespace

QString formatDateTime(double serial, const Section &section, bool date1904)
{
    // The plus one lets through the times of day on the last valid date.
    if (serial < 0 || serial >= LastSerialDay + 1)
        return QStringLiteral("########");
    const int fractionDigits = fractionDigitsShown(section);
    const qint64 unitsPerSecond = qint64(std::llround(std::pow(10.0, fractionDigits)));
    // Rounding before the split avoids a 23:59:60. Without fraction digits, 1.99999999 becomes
    // 172800 seconds, which is day 2 at 0:00:00.
    const qint64 units = std::llround(serial * 86400.0 * double(unitsPerSecond));
    const qint64 totalSeconds = units / unitsPerSecond;
    const qint64 fraction = units % unitsPerSecond;
    const qint64 days = totalSeconds / 86400;
    const qint64 secondOfDay = totalSeconds % 86400;
    const DateParts date = datePartsOf(days, date1904);
    const bool twelveHour = hasAmPm(section);
    const qint64 hour = secondOfDay / 3600;

    QString out;
    for (qsizetype i = 0; i < section.size(); ++i) {
        const Token &t = section[i];
        if (t.type == TokenType::Point && i + 1 < section.size() && section[i + 1].type == TokenType::Digit
            && fractionDigits > 0) {
            // The padding keeps the leading zeros: 50 thousandths print as .050. The digit tokens
            // are then skipped, as this output stands for them.
            out += u'.' + QString::number(fraction).rightJustified(fractionDigits, u'0');
            while (i + 1 < section.size() && section[i + 1].type == TokenType::Digit)
                ++i;
            continue;
        }
        if (t.type != TokenType::Date) {
            if (t.type != TokenType::General && t.type != TokenType::At)
                out += t.text;
            continue;
        }
        const QString &k = t.text;
        const QChar c = k[0];
        if (k == QLatin1String("[h]")) {
            // The bracketed forms count the whole time since serial 0, not the time of day: 1.5
            // prints 36 for [h].
            out += QString::number(totalSeconds / 3600);
        } else if (k == QLatin1String("[m]")) {
            out += twoDigits(totalSeconds / 60);
        } else if (k == QLatin1String("[s]")) {
            out += twoDigits(totalSeconds);
        } else if (k.contains(u'/')) {
            const bool pm = hour >= 12;
            // Five characters is the long form, AM/PM; a shorter mark prints one letter. Case
            // follows the mark's first letter.
            const QString text = k.size() == 5 ? (pm ? QStringLiteral("PM") : QStringLiteral("AM"))
                                               : (pm ? QStringLiteral("P") : QStringLiteral("A"));
            out += k[0].isLower() ? text.toLower() : text;
        } else if (c == u'y') {
            out += k.size() <= 2 ? twoDigits(date.year % 100) : QString::number(date.year);
        } else if (c == u'm' && k.size() <= 2 && isMinute(section, i)) {
            const qint64 minute = secondOfDay / 60 % 60;
            out += k.size() == 2 ? twoDigits(minute) : QString::number(minute);
        } else if (c == u'm') {
            // Three letters give "Jan", four "January" and five or more "J".
            const QString name = QString::fromLatin1(MonthNames[date.month - 1]);
            if (k.size() <= 2)
                out += k.size() == 2 ? twoDigits(date.month) : QString::number(date.month);
            else
                out += k.size() == 3 ? name.left(3) : k.size() == 4 ? name : name.left(1);
        } else if (c == u'd') {
            const QString name = QString::fromLatin1(DayNames[date.weekday]);
            if (k.size() <= 2)
                out += k.size() == 2 ? twoDigits(date.day) : QString::number(date.day);
            else
                out += k.size() == 3 ? name.left(3) : name;
        } else if (c == u'h') {
            qint64 h = hour;
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            if (twelveHour)
                h = h % 12 == 0 ? 12 : h % 12;
            out += k.size() >= 2 ? twoDigits(h) : QString::number(h);
        } else if (c == u's') {
            const qint64 second = secondOfDay % 60;
            out += k.size() >= 2 ? twoDigits(second) : QString::number(second);
        }
    }
    return out;
}

} // namespace cotacao::sheet::format
