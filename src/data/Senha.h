#pragma once

#include <QString>

namespace cotacao {

// The servers keep the supplier's password transformed: each UTF-16 character XORed with this
// constant. Shared by the program, the server and the demo data.
inline constexpr char16_t kSenhaXorKey = 0x0F;

// CodificarSenha: the transform, its own inverse.
QString CodificarSenha(const QString &senha);

} // namespace cotacao
