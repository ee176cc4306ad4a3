// The iperf server against the iperf 2 client of the host (Debian's `iperf`) on 127.0.0.1, with
// the kernel in the real clock, and against streams that end early.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_tools.h"
#include "net/net.h"
#include "net_test_util.h"
#include "network/iperf_server.h"
#include "sim_harness.h"

namespace {

// Upper bound, in milliseconds, that serve hands to poll_until while it waits for the host client
// to exit and for the reports; if it runs out, the EXPECT_TRUE around that wait fails and the test
// goes on with whatever status and output there are.
constexpr uint64_t kClientLimitMs = 60000;

// Collects every IperfReport the server delivers, in arrival order, so a test can count them and
// check each one after sim::run returns.
struct Reports {
    std::vector<IperfReport> done;
    // Matches the server's report callback; the context is the Reports pointer put into
    // IperfServerConfig, so that object has to stay alive for as long as the server can still
    // report.
    static void add(const IperfReport& report, void* context) {
        static_cast<Reports*>(context)->done.push_back(report);
    }
};

// Serves on a free port while `client` (a shell command, "PORT" replaced by the port) runs, then
// until `expected` tests were reported. Returns the client's output.
std::string serve(const std::string& client, size_t expected, Reports* reports, int* status) {
    std::string output;
    // Everything that touches the NetMgr runs inside the sim::run body with SimClockReal, so the
    // waits below pass in wall time while the host process sends.
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            const IperfServerConfig config{Reports::add, reports};
            // Port 0 lets the kernel choose a free port, which net_conn_local_port then reads back
            // for the client command.
            NetConn* listener = iperf_server_listen(mgr, "tcp://127.0.0.1:0", &config);
            EXPECT_NE(listener, nullptr);
            std::string command = client;
            // Only the first "PORT" is replaced, and the command must contain one: find would
            // return npos, and std::string::replace throws std::out_of_range for a position past
            // the end.
            command.replace(command.find("PORT"), 4, std::to_string(net_conn_local_port(listener)));
            // Each call gets a fresh temporary directory, so the output of an earlier client
            // cannot be read as this one's.
            const std::string out_file = make_temp_dir() + "/client.txt";
            HostCommand peer(command, out_file);
            // Both conditions are needed because the client can exit before the server has
            // finished a stream and reported it; poll_until keeps driving mgr, so the server goes
            // on reading and reporting while the test waits.
            EXPECT_TRUE(poll_until(
                mgr, [&] { return peer.done() && reports->done.size() >= expected; },
                kClientLimitMs));
            *status = peer.status();
            // Status and output are read even after a timeout, so a failed run still prints what
            // the client wrote.
            output = peer.output();
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    return output;
}

// -n 1000000 makes the client send exactly that many bytes, -l 8K writes them in 8192-byte
// buffers, and -y C has it print a CSV summary, which the check on the output relies on.
TEST(IperfServer, MeasuresWhatTheIperfClientSends) {
    Reports reports;
    int status = -1;
    const std::string out =
        serve("iperf -c 127.0.0.1 -p PORT -n 1000000 -l 8K -y C", 1, &reports, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(reports.done.size(), 1u);
    const IperfReport& report = reports.done[0];
    // The client's CSV line ends with the bytes it sent and its bit rate.
    EXPECT_NE(out.find(",1000000,"), std::string::npos) << out;
    // The byte count the server reports has to match the -n amount exactly, and so does the amount
    // the client wrote into the header.
    EXPECT_EQ(report.bytes, 1000000u);
    ASSERT_TRUE(report.has_header);
    EXPECT_EQ(report.header.amount, 1000000);
    EXPECT_EQ(report.header.buffer_length, 8192);
    EXPECT_EQ(report.header.threads, 1);
    // A plain client run does not ask for a reverse test, so that flag bit has to be clear.
    EXPECT_EQ(report.header.flags & kIperfFlagReverseTest, 0u);
    char peer[48];
    EXPECT_STREQ(net_addr_format(report.peer, peer, sizeof peer), "127.0.0.1");
}

TEST(IperfServer, ParallelTimedStreamsAreMeasuredApart) {
    Reports reports;
    int status = -1;
    // -t 1 runs for one second instead of sending a byte count, and -P 2 opens two parallel
    // connections, so serve waits for two reports.
    const std::string out = serve("iperf -c 127.0.0.1 -p PORT -t 1 -P 2", 2, &reports, &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(reports.done.size(), 2u);
    for (const IperfReport& report : reports.done) {
        ASSERT_TRUE(report.has_header);
        // Both connections carry the thread count of the whole run, not an index of their own.
        EXPECT_EQ(report.header.threads, 2);
        // The amount is negative because the run is timed: it counts in hundredths of a second, so
        // -t 1 gives -100.
        EXPECT_EQ(report.header.amount, -100);  // one second
        // Each stream has to carry data beyond its header to show the timed streams were measured
        // at all.
        EXPECT_GT(report.bytes, kIperfHeaderSize);
        // The bound is loose so that scheduling on the host cannot make a one-second run fail the
        // check.
        EXPECT_GE(report.duration_ms, 500u);
    }
}

// A stream cut before its header is complete is reported without one; a header sent in pieces
// is read whole.
TEST(IperfServer, HeaderInPiecesAndStreamsThatEndEarly) {
    // 24 bytes, the full header; the assertions at the end of the test give the server's reading
    // of its fields.
    const std::vector<uint8_t> header = {0x80, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0x13, 0x89,
                                         0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x27, 0x10};
    Reports reports;
    sim::run(
        [&] {
            NetMgr* mgr = net_mgr_alloc();
            const IperfServerConfig config{Reports::add, &reports};
            NetConn* listener = iperf_server_listen(mgr, "tcp://127.0.0.1:0", &config);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(net_conn_local_port(listener));
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The first pass sends only the first 10 bytes and then closes. The second sends the
            // whole header in two writes and then a 4-byte tail.
            for (size_t cut : {size_t{10}, header.size()}) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
                // Taking the count before connecting lets the final wait look only for this
                // connection's report.
                const size_t before = reports.done.size();
                EXPECT_EQ(::send(fd, header.data(), 10, 0), 10);
                // Polling between the sends lets the server read these 10 bytes before the rest
                // arrives, so in the second pass the header really reaches it in two pieces.
                net_mgr_poll(mgr, 50);
                net_mgr_poll(mgr, 50);
                if (cut > 10) {
                    EXPECT_EQ(::send(fd, header.data() + 10, cut - 10, 0), ssize_t(cut - 10));
                    EXPECT_EQ(::send(fd, "tail", 4, 0), 4);
                }
                ::close(fd);
                // The close ends the stream, and the server reports it only then; waiting for the
                // count to grow keeps the two passes from overlapping.
                EXPECT_TRUE(poll_until(mgr, [&] { return reports.done.size() > before; }));
            }
            net_mgr_free(mgr);
            return 0;
        },
        SimClockReal);
    // Reports come in pass order: the cut stream first, then the complete one.
    ASSERT_EQ(reports.done.size(), 2u);
    EXPECT_FALSE(reports.done[0].has_header);
    // Without a full header the 10 bytes are still counted as received data.
    EXPECT_EQ(reports.done[0].bytes, 10u);
    ASSERT_TRUE(reports.done[1].has_header);
    // The count covers the header as well as the data: 24 + 4 = 28.
    EXPECT_EQ(reports.done[1].bytes, header.size() + 4);
    EXPECT_EQ(reports.done[1].header.flags, 0x80000001u);
    EXPECT_EQ(reports.done[1].header.port, 5001);
    EXPECT_EQ(reports.done[1].header.amount, 10000);
}

}  // namespace
