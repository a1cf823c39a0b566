#pragma once

#include "tls/Context.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace cotacao::faults {

// A loopback TLS proxy in front of a server that passes whole frames through and, once armed,
// breaks the connection at a chosen moment of the next request with a given op:
//   DropRequest: the request never reaches the server (the server has applied nothing);
//   DropReply:   the request goes through, the server answers (after its commit), and the
//                answer is thrown away instead of reaching the program.
// Both sides are closed at that moment. Every connection after the cut passes untouched.
class CutProxy final
{
public:
    enum class Cut { DropRequest, DropReply };

    // It presents the server's own key, read from the server's TLS folder, and pins it at its
    // own address, as a supplier who confirmed it there would have.
    CutProxy(quint16 targetPort, const QString &serverTlsDirectory);
    ~CutProxy();
    CutProxy(const CutProxy &) = delete;
    CutProxy &operator=(const CutProxy &) = delete;

    quint16 port() const { return m_port; }
    QString endereco() const; // host:port as a client entry holds it
    void setTargetPort(quint16 port) { m_targetPort = port; }

    void arm(const QString &op, Cut cut);
    // True once the armed cut has happened (waits up to timeoutMs for it).
    bool waitForCut(int timeoutMs);
    int cutsDone() const { return m_cuts; }

private:
    struct Relay
    {
        std::thread thread;
        int client = -1;
        int server = -1;
    };

    void acceptLoop();
    void relay(Relay *relay);
    // Called with one whole client->server frame: false when the connection is to be cut now.
    bool passRequest(const QByteArray &frame, bool *dropNextReply);
    void noteCut();

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    quint16 m_port = 0;
    std::atomic<quint16> m_targetPort;
    tls::Context m_tls;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::condition_variable m_cutDone;
    std::list<Relay> m_relays;
    QString m_armedOp;
    Cut m_armedCut = Cut::DropRequest;
    bool m_armed = false;
    std::atomic<int> m_cuts{0};
};

} // namespace cotacao::faults
