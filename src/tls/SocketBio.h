#pragma once

#include <openssl/bio.h>

namespace cotacao::tls {

// A BIO over a socket descriptor (not owned) that writes with MSG_NOSIGNAL: a peer gone away
// is an error to report, never a SIGPIPE that ends the program.
BIO *newSocketBio(int fd);

} // namespace cotacao::tls
