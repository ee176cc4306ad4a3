// The console writer: the simulator's notices land between the device's console lines, never
// inside one, when both streams go to the same reader.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host_console.h"

namespace {

// Standard output and standard error both go into one pipe for the life of the fixture, as a
// terminal or a test reading the simulator sees them.
class HostConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(pipe_), 0);
        saved_out_ = ::dup(STDOUT_FILENO);
        saved_err_ = ::dup(STDERR_FILENO);
        ::dup2(pipe_[1], STDOUT_FILENO);
        ::dup2(pipe_[1], STDERR_FILENO);
    }
    void TearDown() override {
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        for (int fd : {saved_out_, saved_err_, pipe_[0], pipe_[1]})
            ::close(fd);
    }

    static void console(const char* text) {
        hostconsole::write(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    }

    // Reads until `size` bytes came (or five seconds passed without any).
    std::string read(size_t size) {
        std::string got;
        pollfd readable{pipe_[0], POLLIN, 0};
        while (got.size() < size && ::poll(&readable, 1, 5000) == 1) {
            char buffer[256];
            const ssize_t n = ::read(pipe_[0], buffer, std::min(sizeof(buffer), size - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    int pipe_[2] = {-1, -1};
    int saved_out_ = -1;
    int saved_err_ = -1;
};

TEST_F(HostConsole, NoticeWaitsForTheOpenLineToEnd) {
    console("179 [I][CliSocketServer] ");
    hostconsole::notice("network up");
    console("Started\r\n180 [I][Name] Device");
    console(" name\r\n");
    const std::string expected =
        "179 [I][CliSocketServer] Started\r\nnetwork up\n180 [I][Name] Device name\r\n";
    EXPECT_EQ(read(expected.size()), expected);
}

TEST_F(HostConsole, NoticeAtALineStartComesAtOnce) {
    console("boot\r\n");
    hostconsole::notice("board view up");
    const std::string expected = "boot\r\nboard view up\n";
    EXPECT_EQ(read(expected.size()), expected);
}

// A prompt waits for input without a line end: the notice does not wait for it.
TEST_F(HostConsole, NoticeBesideALineThatStaysOpenStillComes) {
    console(">: ");
    hostconsole::notice("network down");
    const std::string expected = ">: network down\n";
    EXPECT_EQ(read(expected.size()), expected);
    console("\r\n");
    EXPECT_EQ(read(2), "\r\n");
}

}  // namespace
