#pragma once

#include "RawRows.h"

#include <QVariant>

namespace cotacao::server {

// The query role reads every Senha as null. The connect flow checks the password it lists:
// in each row whose column CodFor holds the session's supplier, every column named Senha
// (names compared without regard to case) gets that supplier's own stored password. Nothing a
// query writes can make another supplier's appear.
void showOwnPassword(RawRows &rows, int codFor, const QVariant &storedSenha);

} // namespace cotacao::server
