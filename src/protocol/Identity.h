#pragma once

#include <QtGlobal>

namespace cotacao::protocol {

// Who the program expects at the other end. The server refuses a hello with another name or
// GUID, and the program refuses a server that answers with another one.
inline constexpr char kServerName[] = "TalvoraRemoto.Remoto";
inline constexpr char kServerGuid[] = "{7B933796-138B-4E37-A647-5939BE48A2C2}";
inline constexpr int kProtocolVersion = 1;
inline constexpr quint16 kDefaultPort = 211;

inline constexpr int kNonceSize = 32; // hello reply
inline constexpr int kProofSize = 32; // HMAC-SHA256
inline constexpr int kTagSize = 16;   // applyUpdates retry tag
inline constexpr int kCnpjDigits = 14;

} // namespace cotacao::protocol
