/*
 * Ties OpenSSL's object types to unique_ptr aliases through one stateless deleter, whose overloads
 * pick the right free function from the pointer's type. A new alias needs its own overload here.
 */
#pragma once

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

namespace cotacao::tls {

// OpenSSL's objects, freed by their own functions.
struct OpenSslFree
{
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
    void operator()(SSL_CTX *p) const { SSL_CTX_free(p); }
    void operator()(SSL *p) const { SSL_free(p); }
    // Frees a whole chain of BIOs, not just the first.
    void operator()(BIO *p) const { BIO_free_all(p); }
};

using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree>;
using ContextPtr = std::unique_ptr<SSL_CTX, OpenSslFree>;
using SslPtr = std::unique_ptr<SSL, OpenSslFree>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;

} // namespace cotacao::tls
