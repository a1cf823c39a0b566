#include "Connection.h"

#include "ApplyPayload.h"
#include "Log.h"
#include "RequestLog.h"
#include "Socket.h"

#include "protocol/ErrorCodes.h"
#include "protocol/Frame.h"
#include "protocol/Messages.h"

#include <QtEndian>

#include <chrono>

namespace cotacao::server {

namespace {

namespace EC = protocol::ErrorCode;

// The frame of a reply as its header and its payload: a reply already in bytes goes out as it is.
struct OutgoingFrame
{
    QByteArray head;
    QByteArray body;
};

OutgoingFrame frameOf(const SessionReply &reply, qint64 maxFrameBytes)
{
    try {
        if (!reply.cbor.isEmpty())
            return {protocol::frameHeaderFor(reply.cbor, maxFrameBytes), reply.cbor};
        return {protocol::encodeFrame(reply.message, maxFrameBytes), {}};
    } catch (const protocol::RemoteError &error) {
        // The answer outgrew the frame: tell the program so, in a frame that fits.
        QCborMap tooLarge = protocol::encode(protocol::ErrorReply{
            protocol::peekRequestId(reply.message).value_or(0), error.code(),
            QStringLiteral("A resposta passa do tamanho máximo de uma mensagem; restrinja a consulta.")});
        return {protocol::encodeFrame(tooLarge, qMax<qint64>(maxFrameBytes, 4096)), {}};
    }
}

} // namespace

void serveConnection(int socketFd, const tls::Context &tls, Session &session, const ConnectionLimits &limits, int stopFd,
                     const std::function<void()> &onLogin)
{
    Socket socket(socketFd, stopFd, tls);
    const auto send = [&](const SessionReply &reply) {
        const OutgoingFrame frame = frameOf(reply, limits.maxFrameBytes);
        return socket.write(frame.head, frame.body, limits.readTimeoutMs) && !reply.close;
    };
    const auto timedOut = [&](bool waitingForLogin) {
        send(session.transportError(QLatin1String(EC::Timeout),
                                    waitingForLogin ? QStringLiteral("Tempo esgotado esperando o login.")
                                                    : QStringLiteral("Tempo esgotado no meio de uma mensagem.")));
    };
    bool promoted = false;
    // Runs before the reply goes out: a logged-in connection is no longer one to make room from.
    const auto handled = [&](SessionReply reply) {
        if (!promoted && session.codFor()) {
            promoted = true;
            if (onLogin)
                onLogin();
        }
        return send(reply);
    };
    const Clock::time_point loginBy = Clock::now() + std::chrono::milliseconds(limits.loginDeadlineMs);
    // The handshake counts in the login's time; a peer that fails it gets no frame (it could
    // not read one).
    const ReadOutcome handshake = socket.handshake(loginBy);
    if (handshake != ReadOutcome::Done) {
        // A peer that just went away (or was closed to make room) is not worth a line.
        if (handshake == ReadOutcome::DeadlinePassed)
            logLine(QStringLiteral("session %1: TLS handshake not over within the login deadline").arg(session.number()));
        else if (handshake == ReadOutcome::Failed)
            logLine(QStringLiteral("session %1: TLS handshake failed").arg(session.number()));
        return;
    }
    QByteArray header;
    QByteArray payload;
    for (;;) {
        const bool loggedIn = session.codFor().has_value();
        const Clock::time_point sessionBy = loggedIn ? kNoDeadline : loginBy;
        // Between requests a logged-in program may think up to the idle limit.
        ReadOutcome outcome = socket.read(header, protocol::kFrameHeaderSize,
                                          {loggedIn ? limits.idleTimeoutMs : limits.readTimeoutMs, limits.readTimeoutMs,
                                           sessionBy, limits.frameDeadlineMs});
        if (outcome == ReadOutcome::TimedOut && header.isEmpty() && loggedIn) {
            logLine(QStringLiteral("session %1: closed after %2 s without a request")
                        .arg(session.number())
                        .arg(limits.idleTimeoutMs / 1000.0));
            return;
        }
        if (outcome == ReadOutcome::TimedOut || outcome == ReadOutcome::DeadlinePassed) {
            timedOut(!loggedIn && (header.isEmpty() || Clock::now() >= loginBy));
            return;
        }
        if (outcome != ReadOutcome::Done)
            return;
        const qint64 size = qFromBigEndian<quint32>(header.constData());
        if (size == 0) {
            send(session.transportError(QLatin1String(EC::BadFrame), QStringLiteral("Quadro inválido: tamanho zero.")));
            return;
        }
        const qint64 maxFrame = loggedIn ? limits.maxFrameBytes : qMin(kMaxFrameBeforeLogin, limits.maxFrameBytes);
        if (size > maxFrame) {
            send(session.transportError(
                QLatin1String(EC::FrameTooLarge),
                QStringLiteral("Mensagem grande demais (%1 bytes; o limite é %2 bytes).").arg(size).arg(maxFrame)));
            return;
        }
        const Clock::time_point frameBy = std::min(sessionBy, socket.firstByteAt()
                                                                  + std::chrono::milliseconds(limits.frameDeadlineMs));
        outcome = socket.read(payload, size, {limits.readTimeoutMs, limits.readTimeoutMs, frameBy, -1});
        if (outcome == ReadOutcome::TimedOut || outcome == ReadOutcome::DeadlinePassed) {
            timedOut(!loggedIn && Clock::now() >= loginBy);
            return;
        }
        if (outcome != ReadOutcome::Done)
            return;
        // An apply is read straight from its bytes, into the server's own form, when it is in
        // the program's plain form; everything else, and anything unusual, through the map and
        // its checks. Either way the request is logged as it was read.
        std::optional<ApplyPayload> apply;
        if (session.codFor()) // before the login an apply is only refused: no reason to hurry
            apply = readApplyPayload(payload);
        if (apply) {
            if (limits.logRequests)
                logApplyRequest(session.number(), *apply);
            if (!handled(session.handle(std::move(*apply))))
                return;
            continue;
        }
        QString code;
        QString message;
        const std::optional<QCborMap> request = protocol::decodeFramePayload(payload, &code, &message);
        if (!request) {
            send(session.transportError(code, message));
            return;
        }
        if (limits.logRequests)
            logProviderRequest(session.number(), *request);
        if (!handled(session.handle(*request)))
            return;
    }
}

} // namespace cotacao::server
