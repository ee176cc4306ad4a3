// Reading a host folder by descriptor, kept apart from the FAT interface, whose DIR type clashes
// with the C library's.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace hostfatfs {

struct HostEntry {
    std::string name;
    struct stat st;  // of the entry itself, links not followed
};

// Every entry of the folder open as `dirfd` except "." and "..", in the host's order.
std::vector<HostEntry> list_folder(int dirfd);

}  // namespace hostfatfs
