/*
 * Lists a host folder by descriptor; failure to open it yields an empty list, indistinguishable
 * from an empty folder.
 */
#include "host_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace hostfatfs {

std::vector<HostEntry> list_folder(int dirfd) {
    std::vector<HostEntry> entries;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate keeps
    // dirfd open for the caller.
    const int copy = ::dup(dirfd);
    if (copy < 0) return entries;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return entries;
    }
    // The copy shares its position with `dirfd`; start from the top every time.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        HostEntry item{entry->d_name, {}};
        // Entries whose stat fails, such as one removed after readdir, are skipped.
        if (::fstatat(dirfd, entry->d_name, &item.st, AT_SYMLINK_NOFOLLOW) == 0) {
            entries.push_back(std::move(item));
        }
    }
    ::closedir(dir);
    return entries;
}

}  // namespace hostfatfs
