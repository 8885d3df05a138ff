// Round trips of one request line to a server at 127.0.0.1:PORT over plain TCP or TLS,
// on a kept connection or on a connection of its own per call (TLS: a handshake each):
// median latency with one client and calls per second with many. Prints the two figures
// for bench/run to set beside each other. In the flood mode, the median of one kept
// connection's calls alone, then while many clients do nothing but new handshakes, and
// the handshakes per second they made.
#include <QCoreApplication>
#include <QSslConfiguration>
#include <QSslSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct TMode
{
    bool tls = false;
    bool perCall = false;
    bool flood = false;
};

QList<QSslCertificate> ca;
quint16 port = 0;
QByteArray line;

std::unique_ptr<QTcpSocket> Connect(const TMode &mode)
{
    if (!mode.tls) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket->waitForConnected(10000))
            return nullptr;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return socket;
    }
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setCaCertificates(ca);
    socket->setSslConfiguration(configuration);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!socket->waitForEncrypted(10000))
        return nullptr;
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

// One call on `socket` (a new one first when the mode wants it); false when it failed.
bool RoundTrip(const TMode &mode, std::unique_ptr<QTcpSocket> &socket)
{
    if (mode.perCall || !socket)
        socket = Connect(mode);
    if (!socket)
        return false;
    socket->write(line);
    while (!socket->canReadLine()) {
        if (!socket->waitForReadyRead(10000))
            return false;
    }
    socket->readLine();
    if (mode.perCall) {
        socket->disconnectFromHost();
        socket.reset();
    }
    return true;
}

// The median in microseconds of `calls` round trips on `socket`; negative when one failed.
double Median(const TMode &mode, std::unique_ptr<QTcpSocket> &socket, int calls)
{
    std::vector<double> latencies;
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        if (!RoundTrip(mode, socket))
            return -1;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies[latencies.size() / 2];
}

// A kept TLS connection's median alone, then while `clients` threads make handshakes
// one after another (each on a new connection, closed once encrypted).
int Flood(int clients, int calls)
{
    const TMode kept{true, false, false};
    std::unique_ptr<QTcpSocket> socket;
    const double quiet = Median(kept, socket, calls);
    std::atomic<bool> running{true};
    std::atomic<int> handshakes{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            while (running) {
                if (Connect(kept))
                    ++handshakes;
            }
        });
    // The flood under way before the calls are timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int before = handshakes;
    const auto t0 = Clock::now();
    const double loaded = Median(kept, socket, calls);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const int made = handshakes - before;
    running = false;
    for (std::thread &t : threads)
        t.join();
    if (quiet < 0 || loaded < 0) {
        std::fprintf(stderr, "tlsbench: a call on the kept connection failed\n");
        return 1;
    }
    std::printf("%.1f %.1f %.0f\n", quiet, loaded, made / seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    if (argc != 8) {
        std::fprintf(help ? stdout : stderr, "Usage: tlsbench plain|tls kept|per-call|flood PORT CA_FILE LINE CLIENTS CALLS\n"
                             "Round trips of LINE to 127.0.0.1:PORT, plain or TLS trusting CA_FILE, on a kept connection\n"
                             "or one per call: prints the median in microseconds with one client and calls per second\n"
                             "with CLIENTS clients, CALLS calls each.\n"
                             "flood (TLS): the median of CALLS calls on a kept connection alone, then while CLIENTS\n"
                             "clients make new handshakes without pause, and the handshakes per second they made.\n");
        return help ? 0 : 2;
    }
    const TMode mode{std::strcmp(argv[1], "tls") == 0, std::strcmp(argv[2], "per-call") == 0, std::strcmp(argv[2], "flood") == 0};
    port = quint16(std::atoi(argv[3]));
    ca = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[4]));
    line = QByteArray(argv[5]) + '\n';
    const int clients = std::atoi(argv[6]);
    const int calls = std::atoi(argv[7]);
    if (mode.flood)
        return Flood(clients, calls);

    std::vector<double> latencies;
    {
        std::unique_ptr<QTcpSocket> socket;
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            if (!RoundTrip(mode, socket)) {
                std::fprintf(stderr, "tlsbench: call %d failed\n", i);
                return 1;
            }
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    // Each client thread has its own sockets, used there alone with the blocking calls.
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            std::unique_ptr<QTcpSocket> socket;
            for (int i = 0; i < calls; ++i)
                if (RoundTrip(mode, socket))
                    ++done;
        });
    for (std::thread &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("%.1f %.0f\n", latencies[latencies.size() / 2], done / seconds);
    return done == clients * calls ? 0 : 1;
}
