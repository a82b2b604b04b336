// Measures what one big "state_changed" event costs the Home Assistant
// client: its peak resident memory above what it held before the event, and
// the time from the first byte sent to the decoded entity. The home is a bare
// loopback peer on a thread of its own that writes one prepared frame with
// plain system calls, so nothing of the peer's shows in the figures.
//
//   bench_big_event [--mib <n>]   (15 unless set; the client's bound is 16 MiB)
//
// Prints "event_mib=<n> peak_above_mib=<x> ratio=<x/n> kept_mib=<k> ms=<t>" (kept:
// what the process holds more than before, once the event is decoded).

#include "services/home_assistant_service.h"
#include "utils/allocator_policy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace quillane;

namespace {

// A figure of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMib(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(key + ":")))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Starts the peak resident figure again at the present one.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

QByteArray eventFrame(qint64 bytes)
{
    const QByteArray head = R"({"id":1,"type":"event","event":{"event_type":"state_changed","data":{)"
                            R"("entity_id":"sensor.big","old_state":null,"new_state":{"entity_id":"sensor.big",)"
                            R"("state":"on","attributes":{"filler":")";
    const QByteArray tail = R"("},"last_changed":"2024-05-01T10:00:00+00:00","last_updated":)"
                            R"("2024-05-01T10:00:00+00:00","context":{"id":"c1","parent_id":null,"user_id":null}}}}})";
    QByteArray payload = head + QByteArray(bytes - head.size() - tail.size(), 'x') + tail;
    QByteArray frame;
    frame += char(0x81);
    frame += char(127);
    for (int shift = 56; shift >= 0; shift -= 8)
        frame += char((quint64(payload.size()) >> shift) & 0xff);
    return frame + payload;
}

bool sendAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// One client: the handshake, "auth_required", then the frame when told.
struct Peer {
    int listener = -1;
    quint16 port = 0;
    QByteArray frame;
    std::atomic<bool> ready { false }; // the client has answered "auth_required"
    std::atomic<bool> go { false };
    std::atomic<bool> done { false };
    std::thread thread;

    bool listen()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return false;
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
        return true;
    }

    void serve()
    {
        const int fd = ::accept(listener, nullptr, nullptr);
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, got);
        }
        QByteArray key;
        for (const QByteArray &line : request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:"))
                key = line.mid(18).trimmed();
        const QByteArray accept = QCryptographicHash::hash(
            QByteArray(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1)
                                      .toBase64();
        const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                  "Upgrade\r\nSec-WebSocket-Accept: "
            + accept + "\r\n\r\n\x81\x18{\"type\":\"auth_required\"}";
        sendAll(fd, answer.constData(), answer.size());
        if (::recv(fd, buffer, sizeof buffer, 0) > 0) // the client's "auth"
            ready = true;
        while (!go)
            std::this_thread::yield();
        sendAll(fd, frame.constData(), frame.size());
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(fd);
    }
};

template <typename Condition> bool waitFor(Condition condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

} // namespace

int main(int argc, char **argv)
{
    applyAllocatorPolicy(); // first, as the program does
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Peak memory of one big state_changed event"));
    parser.addHelpOption();
    const QCommandLineOption mib(
        QStringLiteral("mib"), QStringLiteral("The event's size in MiB"), QStringLiteral("n"), QStringLiteral("15"));
    parser.addOption(mib);
    parser.process(app);
    const double eventMib = parser.value(mib).toDouble();

    Peer peer;
    peer.frame = eventFrame(qint64(eventMib * 1024 * 1024));
    if (!peer.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    HomeAssistantService client;
    EntityPtr received;
    QObject::connect(
        &client, &HomeAssistantService::stateUpdates, &client, [&](EntityPtr entity) { received = entity; });
    client.connect(HomeAssistantConfig {
        QStringLiteral("http://127.0.0.1:") + QString::number(peer.port), QStringLiteral("bench-token") });
    if (!waitFor([&] { return peer.ready.load(); }, 10000)) {
        std::fprintf(stderr, "the client did not answer\n");
        return 1;
    }
    waitFor([] { return false; }, 200); // what the answer started settles
    resetPeak();
    const double before = statusMib("VmRSS");
    QElapsedTimer clock;
    clock.start();
    peer.go = true;
    const bool decoded = waitFor([&] { return received != nullptr; }, 60000);
    const qint64 ms = clock.elapsed();
    const double peak = statusMib("VmHWM");
    waitFor([] { return false; }, 200);
    const double kept = statusMib("VmRSS") - before; // what stays after the event
    peer.done = true;
    peer.thread.join();
    if (!decoded) {
        std::fprintf(stderr, "the event was not decoded\n");
        return 1;
    }
    std::printf("event_mib=%.1f peak_above_mib=%.1f ratio=%.2f kept_mib=%.1f ms=%lld\n", eventMib, peak - before,
        (peak - before) / eventMib, kept, static_cast<long long>(ms));
    return 0;
}
