/*
 * Checks a CNPJ in the order blank mask, twelve base digits, check digits, and returns at the
 * first verdict that is settled. Only punctuation is stripped, so a blank inside the number keeps
 * its position and ends as Incomplete.
 */
#include "Cnpj.h"

#include <array>

namespace cotacao::data {

namespace {

constexpr std::array<int, 12> kFirstWeights = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
constexpr std::array<int, 13> kSecondWeights = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};

int checkDigit(int sum)
{
    // Remainders 0 and 1 would give 11 and 10, which are not single digits, so both become 0. A
    // sum of 102 leaves 3 and gives 8.
    const int digit = 11 - sum % 11;
    return digit >= 10 ? 0 : digit;
}

} // namespace

CnpjVerdict verificarCnpj(const QString &shownText)
{
    if (shownText.isEmpty() || shownText == QLatin1String("__.___.___/____-__")
        || shownText == QLatin1String("  .   .   /    -  "))
        return CnpjVerdict::NotEntered;

    QString chars = shownText;
    chars.remove(QLatin1Char('.'));
    chars.remove(QLatin1Char('/'));
    chars.remove(QLatin1Char('-'));

    std::array<int, 13> digits{};
    for (int i = 0; i < 12; ++i) {
        if (i >= chars.size() || chars.at(i) < QLatin1Char('0') || chars.at(i) > QLatin1Char('9'))
            return CnpjVerdict::Incomplete;
        digits[i] = chars.at(i).unicode() - '0';
    }

    int first = 0;
    for (int i = 0; i < 12; ++i)
        first += kFirstWeights[i] * digits[i];
    // The second sum uses this computed digit, not the typed one.
    digits[12] = checkDigit(first);
    int second = 0;
    for (int i = 0; i < 13; ++i)
        second += kSecondWeights[i] * digits[i];

    const QString expected = QString::number(digits[12]) + QString::number(checkDigit(second));
    return chars.mid(12, 2) == expected ? CnpjVerdict::Accepted : CnpjVerdict::Mismatch;
}

} // namespace cotacao::data
