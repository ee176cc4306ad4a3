// Host helpers of the network library's peer tests: a NetFs over a host folder and outside
// programs (curl, python, openssl) started in the background.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host_kernel.h"
#include "net/http.h"

extern char** environ;

// NetFs over host files (paths are host paths).
inline const NetFs* host_fs() {
    static const NetFs fs = {
        [](const char* path, size_t* size, time_t* mtime) -> int {
            struct stat st;
            if (::stat(path, &st) != 0) return 0;
            *size = size_t(st.st_size);
            *mtime = st.st_mtime;
            return NetFsRead | NetFsWrite | (S_ISDIR(st.st_mode) ? NetFsDir : 0);
        },
        [](const char* path, int flags) -> void* {
            hostkernel::HostCodeScope host_file;  // a host file, though the server asks

            return std::fopen(path, (flags & NetFsWrite) ? "a+b" : "rb");
        },
        [](void* fd) { std::fclose(static_cast<FILE*>(fd)); },
        [](void* fd, void* buf, size_t len) {
            return std::fread(buf, 1, len, static_cast<FILE*>(fd));
        },
        [](void* fd, const void* buf, size_t len) {
            return std::fwrite(buf, 1, len, static_cast<FILE*>(fd));
        },
        [](void* fd, size_t offset) {
            return std::fseek(static_cast<FILE*>(fd), long(offset), SEEK_SET) == 0;
        },
        [](const char* path) { return ::remove(path) == 0; },
        [](const char* path) { return ::mkdir(path, 0755) == 0; },
    };
    return &fs;
}

// A shell command running in the background with its output in a file.
class HostCommand {
  public:
    explicit HostCommand(const std::string& command, const std::string& output_file) {
        output_ = output_file;
        std::string line = "{ " + command + "\n} >" + output_file + " 2>&1";
        const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attr);
    }
    ~HostCommand() { stop(); }
    // Non-blocking: true once the command has ended; `status()` is its exit code then.
    bool done() {
        if (pid_ < 0) return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            pid_ = -1;
            return true;
        }
        return false;
    }
    int status() const { return status_; }
    // Sends `sig` to the command's process group (SIGSTOP freezes it, SIGCONT thaws it).
    void signal(int sig) {
        if (pid_ > 0) ::kill(-pid_, sig);
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);  // the whole process group the command started
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string output() const {
        std::ifstream in(output_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string output_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
inline uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
    ::close(fd);
    return ntohs(sin.sin_port);
}

inline std::string make_temp_dir() {
    char tmpl[] = "/tmp/net_peer_XXXXXX";
    return ::mkdtemp(tmpl);
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
