#include "TreeCost.h"

namespace cotacao::server {

namespace {

// Measured on Qt 6.4's QCborValue, with the slack of its lists' growth.
constexpr qint64 kItemBytes = 32;      // an element of its container's list
constexpr qint64 kContainerBytes = 96; // an array or a map: its own block
constexpr qint64 kTagBytes = 224;      // a container of the tag number and its value
constexpr qint64 kStringOverhead = 16; // a string's header in its container's data
constexpr qint64 kBudgetPerByte = 4;
constexpr qint64 kBudgetFloor = 4 * 1024 * 1024;

constexpr unsigned char kBreak = 0xff;
constexpr unsigned kIndefinite = 31;

} // namespace

qint64 treeCostOf(const QByteArray &payload, qint64 stopAbove)
{
    const auto *at = reinterpret_cast<const unsigned char *>(payload.constData());
    const auto *end = at + payload.size();
    qint64 cost = 0;
    while (at < end && cost <= stopAbove) {
        const unsigned char first = *at++;
        if (first == kBreak)
            continue;
        const unsigned major = first >> 5;
        const unsigned low = first & 0x1F;
        quint64 argument = low;
        if (low >= 24 && low <= 27) {
            const qsizetype width = qsizetype(1) << (low - 24);
            if (end - at < width)
                break; // truncated: the decoder stops there too
            argument = 0;
            for (qsizetype i = 0; i < width; ++i)
                argument = (argument << 8) | at[i];
            at += width;
        } else if (low >= 28 && low != kIndefinite) {
            break; // reserved: not CBOR, the decoder refuses it
        }
        cost += kItemBytes;
        switch (major) {
        case 2: // bytes
        case 3: // text
            cost += 2 * kStringOverhead;
            if (low != kIndefinite) {
                if (argument > quint64(end - at))
                    return cost; // longer than the frame: the decoder refuses it
                cost += 2 * qint64(argument);
                at += argument;
            }
            break;
        case 4: // array
        case 5: // map
            cost += kContainerBytes;
            break;
        case 6:
            cost += kTagBytes;
            break;
        default: // integers, simple values and floats: the head is all
            break;
        }
    }
    return cost;
}

qint64 treeBudgetFor(qint64 payloadSize)
{
    return kBudgetFloor + kBudgetPerByte * payloadSize;
}

std::optional<QString> treeCostRefusal(const QByteArray &payload)
{
    const qint64 budget = treeBudgetFor(payload.size());
    if (treeCostOf(payload, budget) <= budget)
        return std::nullopt;
    return QStringLiteral("Mensagem grande demais: seus %1 bytes têm itens demais para serem lidos de uma vez.")
        .arg(payload.size());
}

} // namespace cotacao::server
