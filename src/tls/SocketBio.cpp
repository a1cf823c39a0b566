/*
 * Gives OpenSSL a transport over a plain socket descriptor, which is kept as an integer in the
 * BIO's data pointer. Reads and writes go straight to recv and send, and a call that would block
 * sets a retry flag that SSL_get_error later turns into a want-read or want-write. No destroy
 * callback is registered, so freeing the BIO leaves the descriptor open.
 */
#include "SocketBio.h"

#include <cerrno>
#include <cstdint>
#include <sys/socket.h>

namespace cotacao::tls {

namespace {

int descriptorOf(BIO *bio)
{
    return int(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool retryable(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int socketWrite(BIO *bio, const char *data, int size)
{
    // A retry flag left from an earlier call would make a real failure look like a wait.
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(descriptorOf(bio), data, size_t(size), MSG_NOSIGNAL);
    if (n < 0 && retryable(errno))
        BIO_set_retry_write(bio);
    return int(n);
}

int socketRead(BIO *bio, char *buffer, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(descriptorOf(bio), buffer, size_t(size), 0);
    if (n < 0 && retryable(errno))
        BIO_set_retry_read(bio);
    return int(n);
}

// The handshake flushes its BIO and fails unless that reports success; nothing is buffered here,
// so 1 is enough.
long socketControl(BIO *, int command, long, void *)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socketCreate(BIO *bio)
{
    // OpenSSL refuses reads and writes on a BIO not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD *socketMethod()
{
    static BIO_METHOD *const method = [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "cotacao socket");
        BIO_meth_set_write(m, socketWrite);
        BIO_meth_set_read(m, socketRead);
        BIO_meth_set_ctrl(m, socketControl);
        BIO_meth_set_create(m, socketCreate);
        return m;
    }();
    return method;
}

} // namespace

BIO *newSocketBio(int fd)
{
    BIO *bio = BIO_new(socketMethod());
    if (bio)
        BIO_set_data(bio, reinterpret_cast<void *>(std::intptr_t(fd)));
    return bio;
}

} // namespace cotacao::tls
