#pragma once

#include <QString>

namespace cotacao::data {

// Outcome of the CNPJ check-digit rule (modulus 11) on the text a CNPJ edit shows.
enum class CnpjVerdict {
    NotEntered, // nothing typed: empty, or every position of the mask blank
    Accepted,
    Incomplete, // one of the first twelve digits is blank or missing
    Mismatch,   // the check digits (13th and 14th) are wrong or blank
};

// The text is the edit's, punctuation in place, a blank position as "_" or as a space.
CnpjVerdict verificarCnpj(const QString &shownText);

} // namespace cotacao::data
