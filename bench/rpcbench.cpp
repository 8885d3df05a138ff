// Round trips of one request line to a server at the given port: median latency with one
// client and calls per second with many clients. Prints the two figures for bench/run to
// set beside the database's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Gives a blocking connection to the loopback address, which the caller closes. A refused
// connection ends the whole process, even when a client thread made the call.
int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    // Turns off Nagle's algorithm, which could hold back a small request until earlier data is
    // acknowledged and so distort the latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends the line, reads up to the reply's line break; false when the peer closed.
bool RoundTrip(int fd, const std::string &line, std::string &buffer)
{
    // With MSG_NOSIGNAL a closed peer shows up as a failed send instead of a SIGPIPE that would
    // end the process. A partial send counts as a failure too.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size()))
        return false;
    char chunk[65536];
    for (;;) {
        const size_t end = buffer.find('\n');
        if (end != std::string::npos) {
            // Bytes after the line break stay for the next call, which is why the caller keeps one
            // buffer per connection: "a\nb" leaves "b".
            buffer.erase(0, end + 1);
            return true;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 means the peer closed the connection, a negative value an error.
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
}

struct Figures
{
    double medianUs;
    double callsPerSecond;
};

// Runs two phases in turn: one client alone for the latencies, then the threads for the
// throughput. The first connection is closed before the threads start, so it puts no load on the
// second phase. The median needs calls to be at least 1.
Figures Measure(int port, const std::string &line, int clients, int calls)
{
    std::vector<double> latencies;
    {
        const int fd = Connect(port);
        std::string buffer;
        for (int i = 0; i < calls; ++i) {
            const auto t0 = Clock::now();
            if (!RoundTrip(fd, line, buffer))
                std::exit(1);
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        ::close(fd);
    }
    std::sort(latencies.begin(), latencies.end());
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    // Started ahead of the threads, so their creation and connecting count in the throughput.
    const auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&] {
            const int fd = Connect(port);
            std::string buffer;
            // Each thread makes its own calls, and only those that succeeded are counted.
            for (int i = 0; i < calls; ++i)
                if (RoundTrip(fd, line, buffer))
                    ++done;
            ::close(fd);
        });
    for (std::thread &t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // 8 clients with 1000 calls each, done in 2 seconds, give 4000 calls per second.
    return {latencies[latencies.size() / 2], done / seconds};
}

} // namespace

int main(int argc, char **argv)
{
    // The program's name and four arguments make 5. A lone --help also ends up here and exits with
    // 0.
    if (argc != 5 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "Usage: rpcbench PORT LINE CLIENTS CALLS\n"
                             "Round trips of LINE (a JSON-RPC request) to the server at 127.0.0.1:PORT: prints the\n"
                             "median in microseconds with one client and calls per second with CLIENTS clients.\n");
        return argc == 2 ? 0 : 2;
    }
    const int port = std::atoi(argv[1]);
    // The line break ends the request, as it ends the reply that RoundTrip waits for.
    const std::string line = std::string(argv[2]) + "\n";
    const int clients = std::atoi(argv[3]);
    const int calls = std::atoi(argv[4]);
    const Figures server = Measure(port, line, clients, calls);
    std::printf("%.1f %.0f\n", server.medianUs, server.callsPerSecond);
    return 0;
}
