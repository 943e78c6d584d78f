// SPDX-License-Identifier: MIT
#include "http/loopback.h"
#include "http/server.h"
#include "support/machine.h"
#include "support/peer.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace macmon;
using namespace macmon::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kDocument[] = R"({"soc":{"chip_name":"Test CPU"}})";

bool closedByPeer(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    char c;
    return ::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Connects a socket made beforehand (so no descriptor is needed now), sends request, and if asked shuts
// the sending side at once.
bool send(int fd, std::uint16_t port, const std::string &request, bool halfClose = false)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0
        && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())
        && (!halfClose || ::shutdown(fd, SHUT_WR) == 0);
}

// All that comes until the peer closes, or the time runs out; the socket is closed.
std::string receive(int fd, int timeoutMs = 5000)
{
    std::string got;
    char buffer[4096];
    pollfd p { fd, POLLIN, 0 };
    for (ssize_t n; ::poll(&p, 1, timeoutMs) > 0 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
}

int newSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// CPU time a process has used, all its threads, in milliseconds; this one's is had without a descriptor.
long cpuMs(pid_t pid = 0)
{
    rusage self {};
    if (pid == 0 && ::getrusage(RUSAGE_SELF, &self) == 0)
        return (self.ru_utime.tv_sec + self.ru_stime.tv_sec) * 1000
            + (self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1000;
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        ticks += i >= 14 ? std::stol(field) : 0;
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The server's document source gives the document, none (no fresh reading), or takes its time.
class HttpSurface : public ::testing::Test
{
protected:
    // Half the real head time keeps the deadline tests short.
    HttpSurface()
        : server_(listenLoopback(0),
            [this] {
                std::this_thread::sleep_for(delay_.load());
                return fresh_ ? std::make_shared<const std::string>(kDocument) : nullptr;
            },
            { .headTime = 1000ms })
    { }
    std::uint16_t port() const { return server_.port(); }
    std::chrono::milliseconds timedGet(const std::string &path = "/json", int status = 200)
    {
        const auto start = Clock::now();
        EXPECT_EQ(get(port(), path).status, status);
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    std::atomic<bool> fresh_ = true;
    std::atomic<std::chrono::milliseconds> delay_ = 0ms;
    Server server_;
};

} // namespace

TEST_F(HttpSurface, AnswersByHostPathAndMethod)
{
    // A refused request is sent without "Connection: close": its answer only ends when the server closes.
    const std::vector<std::pair<std::string, int>> cases {
        { "GET /json HTTP/1.1\r\nHost: LocalHost:{P}\r\nConnection: close\r\n", 200 },
        { "GET /json HTTP/1.1\r\nhost:[::1]:{P} \r\nX: \tok\x80\r\nContent-Length: 0\r\nConnection: "
          "close\r\n",
            200 },
        { "\r\nGET /json?fresh=%41 HTTP/1.0\r\nHost: 127.0.0.1:{P}\r\n", 200 },
        { "GET HTTP://LOCALHOST:{P}/json HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n", 200 },
        // DNS rebinding: a page on another name, the right address but another port, no port at all.
        { "GET /json HTTP/1.1\r\nHost: localhost.evil.example:{P}\r\n", 403 },
        { "GET /json HTTP/1.1\r\nHost: 127.0.0.1:1{P}\r\n", 403 },
        { "GET /json HTTP/1.1\r\nHost: 127.0.0.1\r\n", 403 },
        { "GET /json HTTP/1.0\r\n", 403 },
        // Where request smuggling starts: no Host, a nameless or spaced field, a bad escape, a body.
        { "GET /json HTTP/1.1\r\n", 400 },
        { "GET /json HTTP/1.1\r\nHost 127.0.0.1:{P}\r\n", 400 },
        { "GET /json HTTP/1.1\r\nHost : 127.0.0.1:{P}\r\n", 400 },
        { "GET /json?%zz HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n", 400 },
        { "GET http://127.0.0.1:{P}@evil.example/json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n", 400 },
        { "POST /json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Length: 2\r\n\r\n{}", 400 },
        { "HEAD /json HTTP/1.1\nHost: 127.0.0.1:{P}\n", 400 },
        { "HEAD /json HTTP/2.0\r\nHost: 127.0.0.1:{P}\r\n", 505 },
        { "HEAD /json/ HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n", 404 },
        { "POST /nothing HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nContent-Length: 0\r\n", 404 },
        { "OPTIONS /json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nOrigin: http://evil.example\r\n", 405 },
    };
    // The inputs fuzzing found, as committed to the corpus; they name port 47123.
    const std::vector<std::pair<std::string, int>> found { { "absolute-form-own-host", 200 },
        { "absolute-form-other-host", 403 }, { "bare-cr-hides-second-host", 400 },
        { "bare-cr-in-target", 400 }, { "bare-cr-in-value", 400 }, { "bare-lf-hides-second-host", 400 },
        { "content-length-conflict", 400 }, { "content-length-invalid", 400 },
        { "content-length-repeated", 400 }, { "ctl-in-value", 400 }, { "folded-line", 400 },
        { "non-ascii-in-target", 400 }, { "nul-in-host", 400 }, { "nul-in-target", 400 },
        { "nul-in-value", 400 }, { "te-and-cl", 400 }, { "te-in-http10", 400 }, { "two-hosts", 400 } };
    auto all = cases;
    for (auto &row : all)
        row.first += row.first.ends_with("{}") ? "" : "\r\n";
    for (const auto &[file, status] : found) {
        std::string request = readText(fs::path(FUZZ_CORPUS) / "head" / file);
        for (std::size_t at; (at = request.find("47123")) != std::string::npos;)
            request.replace(at, 5, "{P}");
        all.emplace_back(
            status == 200 ? request.insert(request.size() - 2, "Connection: close\r\n") : request, status);
    }
    for (const auto &[request, status] : all) {
        SCOPED_TRACE(request);
        const auto answer = http(port(), request);
        EXPECT_EQ(answer.status, status);
        EXPECT_NE(answer.head.find("\r\nConnection: close"), std::string::npos);
        EXPECT_EQ(answer.head.find("Access-Control-"), std::string::npos);
        EXPECT_EQ(answer.head.find("Allow: GET, HEAD") != std::string::npos, status == 405);
        // A HEAD gets no body, whatever its answer.
        EXPECT_EQ(answer.body, request.starts_with("HEAD") ? "" : status == 200 ? kDocument : answer.body);
        EXPECT_EQ(answer.body.empty(), request.starts_with("HEAD"));
    }
}

TEST_F(HttpSurface, HeadKeepAliveAndNoFreshReading)
{
    // A kept-alive connection answers requests sent ahead, each in turn, then closes when asked.
    const auto raw = exchange(port(),
        withPort("HEAD /json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n\r\n"
                 "GET /json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n",
            port()),
        5s);
    ASSERT_TRUE(raw);
    const std::string head = raw->substr(0, raw->find("HTTP/1.1 200 OK", 1));
    EXPECT_NE(
        head.find("Content-Length: " + std::to_string(std::strlen(kDocument)) + "\r\n"), std::string::npos);
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << *raw;
    EXPECT_TRUE(raw->ends_with(std::string("\r\n\r\n") + kDocument)) << *raw;

    fresh_ = false;
    const auto answer = get(port());
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "no fresh sensor readings\n");
}

TEST_F(HttpSurface, RefusesOversizedRequestsAndKeepsServing)
{
    for (const auto &request : { "GET /json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nX-Padding: "
                 + std::string(64 * 1024, 'a') + "\r\n\r\n",
             "GET /" + std::string(32 * 1024, 'j') + " HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n\r\n" }) {
        const auto answer = http(port(), request);
        EXPECT_EQ(answer.status, 431);
        EXPECT_EQ(get(port()).status, 200);
    }
}

TEST_F(HttpSurface, ASlowDocumentHoldsUpNoOtherAnswer)
{
    delay_ = 700ms;
    std::thread waiting([this] { EXPECT_GE(timedGet(), 600ms); });
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(timedGet("/", 404), 400ms);
    waiting.join();
}

// Windows are wide for a loaded machine; the figures themselves come from a quiet one.
TEST_F(HttpSurface, SilentAndSlowClientsCannotStarveOthers)
{
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    // 1,000 that send nothing, then 256 that send their head a byte at a time, never finishing it.
    for (const int count : { 1000, 256 }) {
        SCOPED_TRACE(count);
        const auto start = Clock::now();
        std::vector<int> clients;
        for (int i = 0; i < count; ++i)
            clients.push_back(connectLoopback(port()));
        std::atomic<bool> done = false;
        std::thread drip([&] {
            for (; count == 256 && !done; std::this_thread::sleep_for(100ms))
                for (int fd : clients)
                    ::send(fd, "G", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        });
        for (int i = 0; i < 3; ++i)
            EXPECT_LT(timedGet(), 750ms);
        // The head's deadline counts from the connection's start, however often a byte comes.
        std::this_thread::sleep_for(750ms - (Clock::now() - start));
        EXPECT_FALSE(closedByPeer(clients.back()));
        std::this_thread::sleep_for(1250ms);
        EXPECT_TRUE(closedByPeer(clients.back()));
        done = true;
        drip.join();
        for (int fd : clients)
            ::close(fd);
    }
}

TEST_F(HttpSurface, AnswersClientsThatHalfClose)
{
    // "nc -N" and many scripts send their request and shut their side at once; so may a pipelining client.
    const std::string request = withPort("GET /json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\n\r\n", port());
    int answered = 0;
    for (int i = 0; i < 200; ++i) {
        const int fd = newSocket();
        answered += send(fd, port(), request, true) && receive(fd).ends_with(kDocument);
    }
    EXPECT_EQ(answered, 200);
    for (const auto &[requests, answers] : std::vector<std::pair<std::string, int>> {
             { request + request, 2 }, { request + "GET /json HTTP/1.1\r\n", 1 } }) {
        const int fd = newSocket();
        const std::string got = send(fd, port(), requests, true) ? receive(fd) : "";
        int count = 0;
        for (auto at = got.find("HTTP/1.1 200 OK"); at != std::string::npos;
             at = got.find("HTTP/1.1 200 OK", at + 1))
            ++count;
        EXPECT_EQ(count, answers) << got;
    }
}

// Out of descriptors, with a connection of ours open, newcomers wait in the backlog for its descriptor; with
// none, the reserve takes a newcomer off and closes it; neither spins. Nothing but plain system calls runs
// while the table is full (503s, so no document is shared either): UBSan's vptr check probes memory through
// a pipe and, finding no descriptor for it, would report a false error.
TEST_F(HttpSurface, OutOfDescriptorsNeitherSpinsNorDropsTheAccepted)
{
    fresh_ = false;
    const int held = newSocket(), waiting = newSocket(), refused = newSocket();
    std::vector<int> fillers;
    for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
        fillers.push_back(fd);
    ::close(fillers.back());
    fillers.pop_back();
    const auto start = Clock::now();
    const bool sent = send(held, port(), "GET")
        && send(waiting, port(),
            withPort("GET /json HTTP/1.1\r\nHost: 127.0.0.1:{P}\r\nConnection: close\r\n\r\n", port()));
    long cpu = cpuMs();
    std::this_thread::sleep_for(500ms);
    const long pausedCpu = cpuMs() - cpu;
    const bool heldOpen = !closedByPeer(held);
    // The held connection's deadline passes, and the one waiting in the backlog takes its descriptor.
    const std::string answer = receive(waiting, 3000);
    const auto answeredAfter = Clock::now() - start;
    for (int fd = -1; fd < 0 && Clock::now() - start < 5s; std::this_thread::sleep_for(10ms))
        if ((fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0)
            fillers.push_back(fd);
    const bool refusedSent = send(refused, port(), "GET");
    cpu = cpuMs();
    std::this_thread::sleep_for(500ms);
    const long reserveCpu = cpuMs() - cpu;
    for (int fd : fillers)
        ::close(fd);

    EXPECT_TRUE(sent && heldOpen && refusedSent);
    EXPECT_LT(pausedCpu, 200);
    EXPECT_LT(reserveCpu, 200);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    EXPECT_GE(answeredAfter, 900ms);
    EXPECT_EQ(receive(refused, 3000), "");
    EXPECT_TRUE(closedByPeer(held) || receive(held, 100).empty());
    fresh_ = true;
    EXPECT_EQ(get(port()).status, 200);
}

// The real service under "nofile=64" against 80 clients at once. It keeps some descriptors free of
// connections (its sampler reads files), which also leaves UBSan's vptr check the pipe it probes memory with.
TEST(HttpAtDescriptorLimit, AnswersEightyClientsWithSixtyFourDescriptors)
{
    const std::uint16_t port = freePort();
    const auto machine = fixture("amd-desktop");
    Child server(
        { "/bin/sh", "-c",
            "ulimit -n 64 && exec \"$0\" serve --port \"$1\" --sysfs-root \"$2\" --procfs-root \"$3\"",
            MACMON_BINARY, std::to_string(port), (machine / "sys").string(), (machine / "proc").string() },
        currentEnvironment());
    for (const auto start = Clock::now(); !answersJson(port, 1s) && Clock::now() - start < 10s;)
        std::this_thread::sleep_for(50ms);
    const long cpu = cpuMs(server.pid());
    const auto start = Clock::now();
    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < 80; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                answered += get(port).status == 200;
        });
    for (auto &client : clients)
        client.join();
    const long loadCpu = cpuMs(server.pid()) - cpu;
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    std::this_thread::sleep_for(1s);
    const long idleCpu = cpuMs(server.pid()) - cpu - loadCpu;
    std::cout << answered << " of 2000 answered in " << wall.count() << " ms; the service's CPU: " << loadCpu
              << " ms, then " << idleCpu << " ms in 1 s without clients\n";
    EXPECT_GE(answered, 1980);
    EXPECT_LT(idleCpu, 100);
    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait(5000), 0);
}
