// The FAT interface over host folders. Every entry is reached from the volume folder's descriptor
// one name at a time with *at() calls that never follow symbolic links, so no name, however it is
// spelled, leads outside the volume folder. Free space is accounted in clusters of the volume's
// geometry as the entries grow and shrink.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "card.h"
#include "fatfs/ff.h"
#include "host_dir.h"
#include "host_fatfs.h"
#include "host_kernel.h"
#include "names.h"

namespace hostfatfs {
namespace {

// Keeps a folder's entries in creation order; FAT rejects the name, so no entry can clash with it.
constexpr const char* kOrderFile = "::order";
// Stale lines an order file may hold beyond twice its entries before it is rewritten.
constexpr size_t kStaleOrderLines = 64;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// How an entry is open: any number of readers, or one writer.
struct OpenEntry {
    unsigned count = 0;
    bool writing = false;
};

// What the volume knows of one host folder: its entries by the form names compare in, so that a
// lookup in another spelling, or of a missing name, costs the same in a folder of any size. It is
// valid while the folder's change time is the one it last saw; a change made on the host outside
// the firmware moves that time and the index is read again.
struct FolderIndex {
    timespec changed{};
    std::unordered_map<std::u32string, std::string> stored;  // folded name -> host name
    size_t order_lines = 0;  // lines of the order file, names still present or not
};

struct Volume {
    FATFS* fs = nullptr;  // registered by f_mount
    bool mounted = false;
    uint32_t generation = 0;  // changes whenever open objects become invalid
    Fd root;
    VolumeMeta meta;
    uint64_t used_clusters = 0;  // including the file system's own
    std::map<ino_t, OpenEntry> open_entries;
    std::unordered_map<ino_t, FolderIndex> folders;

    uint64_t free_clusters() const {
        return meta.geometry.clusters > used_clusters ? meta.geometry.clusters - used_clusters : 0;
    }
};

std::array<Volume, kVolumeCount> volumes;

struct HostFile {
    Volume* volume;
    uint32_t generation;
    Fd fd;
    ino_t inode;
};

struct HostDir {
    Volume* volume;
    uint32_t generation;
    Fd fd;
    ino_t inode;
    std::vector<std::string> entries;
};

using Entry = HostEntry;

bool shown(const Entry& entry) {
    const std::string_view name(entry.name);
    if (!valid_name(name) || name.back() == ' ' || name.back() == '.') return false;
    return S_ISREG(entry.st.st_mode) || S_ISDIR(entry.st.st_mode);
}

bool visible(int dirfd, const char* name, struct stat& st) {
    Entry entry{name, {}};
    if (::fstatat(dirfd, name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0 || !shown(entry)) return false;
    st = entry.st;
    return true;
}

// The entries of a folder a FAT volume can show, in the host's order.
std::vector<Entry> host_entries(int dirfd) {
    std::vector<Entry> entries = list_folder(dirfd);
    std::erase_if(entries, [](const Entry& entry) { return !shown(entry); });
    return entries;
}

std::vector<std::string> read_order(int dirfd) {
    std::vector<std::string> names;
    Fd fd(::openat(dirfd, kOrderFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return names;
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, got);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool append_order(int dirfd, const std::string& name) {
    Fd fd(
        ::openat(dirfd, kOrderFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    const std::string line = name + "\n";
    return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// Visible entries with their line in the order file (SIZE_MAX for entries made outside the
// firmware), in that order; those made outside follow, sorted by name. A name listed more than once
// (removed and made again, renamed back) takes its last line.
std::vector<std::pair<size_t, std::string>> placed_entries(int dirfd) {
    std::unordered_map<std::string, size_t> place;
    const std::vector<std::string> order = read_order(dirfd);
    for (size_t line = 0; line < order.size(); ++line)
        place[order[line]] = line;
    std::vector<std::pair<size_t, std::string>> present;
    for (Entry& entry : host_entries(dirfd)) {
        const auto found = place.find(entry.name);
        present.emplace_back(found == place.end() ? SIZE_MAX : found->second,
                             std::move(entry.name));
    }
    std::sort(present.begin(), present.end());
    return present;
}

std::vector<std::string> ordered_entries(int dirfd) {
    std::vector<std::string> ordered;
    for (auto& [line, name] : placed_entries(dirfd))
        ordered.push_back(std::move(name));
    return ordered;
}

// Rewrites the order file without the lines of names that are gone.
void compact_order(int dirfd, FolderIndex& index) {
    std::string text;
    size_t lines = 0;
    for (const auto& [line, name] : placed_entries(dirfd)) {
        if (line == SIZE_MAX) break;
        text += name + "\n";
        ++lines;
    }
    const std::string temporary = std::string(kOrderFile) + "new";
    Fd fd(::openat(dirfd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   0644));
    if (!fd.valid()) return;
    if (::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::renameat(dirfd, temporary.c_str(), dirfd, kOrderFile) == 0) {
        index.order_lines = lines;
    }
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The index of the folder open as `dirfd`, read again when the folder changed behind it.
FolderIndex& index_of(Volume& volume, int dirfd) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) st = {};
    FolderIndex& index = volume.folders[st.st_ino];
    if (index.changed.tv_sec == 0 || !same_time(index.changed, st.st_mtim)) {
        index.stored.clear();
        for (Entry& entry : host_entries(dirfd))
            index.stored[fold_name(entry.name)] = std::move(entry.name);
        index.order_lines = read_order(dirfd).size();
        index.changed = st.st_mtim;
    }
    return index;
}

// The index of a folder as it was when the firmware last looked (its change time is not checked:
// locate() checked it just before the change being recorded).
FolderIndex& known_index(Volume& volume, int dirfd) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) st = {};
    return volume.folders[st.st_ino];
}

// Records a change the firmware made in the folder, so that its own changes keep the index.
void note_change(int dirfd, FolderIndex& index) {
    struct stat st {};
    if (::fstat(dirfd, &st) == 0) index.changed = st.st_mtim;
}

// A new entry `name` in the folder: indexed and placed last in the order.
bool add_entry(Volume& volume, int dirfd, const std::string& name) {
    FolderIndex& index = known_index(volume, dirfd);
    index.stored[fold_name(name)] = name;
    const bool ordered = append_order(dirfd, name);
    if (ordered) ++index.order_lines;
    note_change(dirfd, index);
    return ordered;
}

// An entry gone from the folder. Its line stays in the order file until stale lines outnumber the
// entries, so that a removal does not rewrite the file each time.
void drop_entry(Volume& volume, int dirfd, const std::string& name) {
    FolderIndex& index = known_index(volume, dirfd);
    index.stored.erase(fold_name(name));
    if (index.order_lines > 2 * index.stored.size() + kStaleOrderLines) compact_order(dirfd, index);
    note_change(dirfd, index);
}

uint64_t used_below(const Geometry& geometry, int dirfd) {
    uint64_t clusters = 0;
    for (const Entry& entry : host_entries(dirfd)) {
        if (S_ISDIR(entry.st.st_mode)) {
            Fd sub(::openat(dirfd, entry.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            clusters += 1 + (sub.valid() ? used_below(geometry, sub.get()) : 0);
        } else {
            clusters += geometry.clusters_for(static_cast<uint64_t>(entry.st.st_size));
        }
    }
    return clusters;
}

bool hostboard_state_missing() {
    return volume_folder(0).empty();
}

void unmount(Volume& volume) {
    volume.mounted = false;
    volume.root.reset();
    volume.open_entries.clear();
    volume.folders.clear();
    ++volume.generation;
    if (volume.fs != nullptr) volume.fs->fs_type = 0;
}

FRESULT mount(unsigned index) {
    Volume& volume = volumes[index];
    unmount(volume);
    const std::optional<CardMeta> card = load_card();
    if (!card) return hostboard_state_missing() ? FR_NOT_READY : FR_DISK_ERR;
    volume.meta = card->volumes[index];
    if (volume.meta.sectors == 0 || volume.meta.geometry.type == 0) return FR_NO_FILESYSTEM;
    const std::string folder = volume_folder(index);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    volume.root = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!volume.root.valid()) return FR_DISK_ERR;
    volume.used_clusters =
        volume.meta.geometry.system_clusters + used_below(volume.meta.geometry, volume.root.get());
    FATFS& fs = *volume.fs;
    fs.fs_type = volume.meta.geometry.type;
    fs.pdrv = 0;
    fs.vol = static_cast<BYTE>(index);
    fs.csize = static_cast<WORD>(volume.meta.geometry.csize);
    fs.n_fatent = volume.meta.geometry.clusters + 2;
    fs.free_clst = static_cast<DWORD>(volume.free_clusters());
    volume.mounted = true;
    return FR_OK;
}

// The registered, mounted volume `index`; mounts it on first access as the library does.
FRESULT access(unsigned index, Volume*& out) {
    if (index >= kVolumeCount) return FR_INVALID_DRIVE;
    Volume& volume = volumes[index];
    if (volume.fs == nullptr) return FR_NOT_ENABLED;
    if (!volume.mounted) {
        if (const FRESULT result = mount(index); result != FR_OK) return result;
    }
    out = &volume;
    return FR_OK;
}

// Where an entry is or would be: the folder holding it and its name there.
struct Location {
    Volume* volume = nullptr;
    Fd parent;
    std::string name;   // as stored when found, else as asked (trimmed)
    std::string asked;  // as asked (trimmed)
    bool found = false;
    struct stat st {};
    bool root = false;           // the path names the volume's root folder
    std::vector<ino_t> folders;  // the folders from the root down to the parent
};

bool find_entry(Volume& volume, int dirfd, const std::string& name, std::string& stored,
                struct stat& st) {
    if (visible(dirfd, name.c_str(), st)) {
        stored = name;
        return true;
    }
    const FolderIndex& index = index_of(volume, dirfd);
    const auto found = index.stored.find(fold_name(name));
    if (found == index.stored.end() || !visible(dirfd, found->second.c_str(), st)) return false;
    stored = found->second;
    return true;
}

// FR_OK with the location (found or not), FR_NO_PATH when a folder on the way is missing, or
// the parse and volume errors.
FRESULT locate(const TCHAR* path, Location& location) {
    if (path == nullptr) return FR_INVALID_NAME;
    ParsedPath parsed;
    if (const FRESULT result = parse_path(path, parsed); result != FR_OK) return result;
    if (const FRESULT result = access(parsed.volume, location.volume); result != FR_OK) {
        return result;
    }
    if (parsed.names.empty()) {
        location.root = true;
        return FR_OK;
    }
    Fd current(::dup(location.volume->root.get()));
    if (!current.valid()) return FR_INT_ERR;
    struct stat root_st {};
    if (::fstat(current.get(), &root_st) != 0) return FR_INT_ERR;
    location.folders.push_back(root_st.st_ino);
    for (size_t i = 0; i + 1 < parsed.names.size(); ++i) {
        std::string stored;
        struct stat st {};
        if (!find_entry(*location.volume, current.get(), parsed.names[i], stored, st) ||
            !S_ISDIR(st.st_mode)) {
            return FR_NO_PATH;
        }
        location.folders.push_back(st.st_ino);
        Fd next(::openat(current.get(), stored.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return FR_NO_PATH;
        current = std::move(next);
    }
    // The folder's index is brought up to date before the entry is looked up or changed.
    index_of(*location.volume, current.get());
    location.name = parsed.names.back();
    location.asked = location.name;
    location.found =
        find_entry(*location.volume, current.get(), location.name, location.name, location.st);
    location.parent = std::move(current);
    return FR_OK;
}

template <typename Object, typename Host>
FRESULT validate(Object* object, Host*& host) {
    if (object == nullptr || object->impl == nullptr) return FR_INVALID_OBJECT;
    host = static_cast<Host*>(object->impl);
    if (host->generation != host->volume->generation || !host->volume->mounted) {
        return FR_INVALID_OBJECT;
    }
    return FR_OK;
}

void release_entry(Volume& volume, uint32_t generation, ino_t inode) {
    if (generation != volume.generation) return;
    const auto found = volume.open_entries.find(inode);
    if (found != volume.open_entries.end() && --found->second.count == 0) {
        volume.open_entries.erase(found);
    }
}

// FAT32 and older keep sizes in 32 bits.
uint64_t max_file_size(const Volume& volume) {
    return volume.meta.geometry.type == FS_EXFAT ? UINT64_MAX : 0xFFFFFFFFu;
}

// Grows or shrinks the file to `size`, as far as free space allows; returns the size reached.
uint64_t resize(FIL* fp, HostFile& file, uint64_t size) {
    Volume& volume = *file.volume;
    const Geometry& geometry = volume.meta.geometry;
    size = std::min(size, max_file_size(volume));
    const uint64_t have = geometry.clusters_for(fp->objsize);
    if (size > fp->objsize) {
        const uint64_t limit = (have + volume.free_clusters()) * geometry.cluster_bytes();
        size = std::min(size, limit);
    }
    if (size == fp->objsize) return size;
    if (::ftruncate(file.fd.get(), static_cast<off_t>(size)) != 0) return fp->objsize;
    volume.used_clusters = volume.used_clusters + geometry.clusters_for(size) - have;
    fp->objsize = size;
    return size;
}

void fill_info(const std::string& name, const struct stat& st, FILINFO* fno) {
    *fno = FILINFO{};
    const bool dir = S_ISDIR(st.st_mode);
    fno->fattrib = dir ? AM_DIR : AM_ARC;
    fno->fsize = dir ? 0 : static_cast<FSIZE_t>(st.st_size);
    const size_t length = std::min(name.size(), sizeof fno->fname - 1);
    std::memcpy(fno->fname, name.data(), length);
}

bool valid_label(std::string_view label, bool exfat) {
    const std::string_view reserved = exfat ? "\"*/:<>?\\|\x7f" : "\"*+,.:;<=>?[]|\x7f/\\";
    return label.size() <= 11 && std::none_of(label.begin(), label.end(), [&](char c) {
               return static_cast<unsigned char>(c) < 0x20 ||
                      reserved.find(c) != std::string_view::npos;
           });
}

void wipe(unsigned index) {
    const std::string folder = volume_folder(index);
    std::error_code error;
    // remove_all removes symbolic links themselves, never what they point to.
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
}

}  // namespace
}  // namespace hostfatfs

using namespace hostfatfs;

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if (fp == nullptr) return FR_INVALID_OBJECT;
    hostkernel::HostCodeScope scope;
    *fp = FIL{};
    Location location;
    if (const FRESULT result = locate(path, location); result != FR_OK) return result;
    if (location.root) return FR_INVALID_NAME;
    Volume& volume = *location.volume;
    const bool creating = (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) != 0;
    // Creating always empties an existing file, even one opened only for reading.
    const int access_flags = (mode & (FA_WRITE | FA_CREATE_ALWAYS)) ? O_RDWR : O_RDONLY;
    Fd fd;
    if (location.found) {
        if (mode & FA_CREATE_NEW) return FR_EXIST;
        if (S_ISDIR(location.st.st_mode)) return creating ? FR_DENIED : FR_NO_FILE;
        // Two handles that change one file would each keep their own size and clusters.
        if (const auto open = volume.open_entries.find(location.st.st_ino);
            open != volume.open_entries.end() &&
            (open->second.writing || (mode & (FA_WRITE | FA_CREATE_ALWAYS)))) {
            return FR_LOCKED;
        }
        fd = Fd(::openat(location.parent.get(), location.name.c_str(),
                         access_flags | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return FR_DENIED;
        if (mode & FA_CREATE_ALWAYS) {
            if (::ftruncate(fd.get(), 0) != 0) return FR_DISK_ERR;
            volume.used_clusters -= volume.meta.geometry.clusters_for(location.st.st_size);
            location.st.st_size = 0;
        }
    } else {
        if (!creating) return FR_NO_FILE;
        fd = Fd(::openat(location.parent.get(), location.name.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        // Something the volume does not show (a link, a device) holds the name.
        if (!fd.valid()) return FR_DENIED;
        if (!add_entry(volume, location.parent.get(), location.name)) return FR_DISK_ERR;
        if (::fstat(fd.get(), &location.st) != 0) return FR_DISK_ERR;
    }
    OpenEntry& open = volume.open_entries[location.st.st_ino];
    ++open.count;
    open.writing = (mode & FA_WRITE) != 0;
    fp->fs = volume.fs;
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->objsize = static_cast<FSIZE_t>(location.st.st_size);
    fp->fptr = (mode & (FA_OPEN_APPEND & ~FA_OPEN_ALWAYS)) ? fp->objsize : 0;
    fp->impl = new HostFile{&volume, volume.generation, std::move(fd), location.st.st_ino};
    return FR_OK;
}

namespace {

// Releases an open file or directory: its entry is free again even when the volume went away
// under it (the result then says the object was no longer valid).
template <typename Host, typename Object>
FRESULT close_object(Object* object) {
    if (object == nullptr || object->impl == nullptr) return FR_INVALID_OBJECT;
    hostkernel::HostCodeScope scope;
    Host* host = nullptr;
    const FRESULT result = validate(object, host);
    host = static_cast<Host*>(object->impl);
    release_entry(*host->volume, host->generation, host->inode);
    delete host;
    object->impl = nullptr;
    return result;
}

}  // namespace

FRESULT f_close(FIL* fp) {
    return close_object<HostFile>(fp);
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    hostkernel::HostCodeScope scope;
    if (br != nullptr) *br = 0;
    HostFile* file = nullptr;
    if (const FRESULT result = validate(fp, file); result != FR_OK) return result;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    const uint64_t count = std::min<uint64_t>(btr, fp->objsize - std::min(fp->fptr, fp->objsize));
    uint64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(file->fd.get(), static_cast<char*>(buff) + done, count - done,
                                    static_cast<off_t>(fp->fptr + done));
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    fp->fptr += done;
    if (br != nullptr) *br = static_cast<UINT>(done);
    return done == count ? FR_OK : FR_DISK_ERR;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    hostkernel::HostCodeScope scope;
    if (bw != nullptr) *bw = 0;
    HostFile* file = nullptr;
    if (const FRESULT result = validate(fp, file); result != FR_OK) return result;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    uint64_t count = btw;
    if (fp->fptr + count > fp->objsize) {
        // Clusters are taken first: on a full volume fewer bytes are written, as on the card.
        const uint64_t reached = resize(fp, *file, fp->fptr + count);
        count = reached > fp->fptr ? std::min(count, reached - fp->fptr) : 0;
    }
    uint64_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(file->fd.get(), static_cast<const char*>(buff) + done,
                                     count - done, static_cast<off_t>(fp->fptr + done));
        if (put <= 0) break;
        done += static_cast<uint64_t>(put);
    }
    fp->fptr += done;
    if (bw != nullptr) *bw = static_cast<UINT>(done);
    return done == count ? FR_OK : FR_DISK_ERR;
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    hostkernel::HostCodeScope scope;
    HostFile* file = nullptr;
    if (const FRESULT result = validate(fp, file); result != FR_OK) return result;
    if (ofs > fp->objsize) ofs = (fp->flag & FA_WRITE) ? resize(fp, *file, ofs) : fp->objsize;
    fp->fptr = ofs;
    return FR_OK;
}

FRESULT f_truncate(FIL* fp) {
    hostkernel::HostCodeScope scope;
    HostFile* file = nullptr;
    if (const FRESULT result = validate(fp, file); result != FR_OK) return result;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (fp->fptr < fp->objsize && resize(fp, *file, fp->fptr) != fp->fptr) return FR_DISK_ERR;
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    hostkernel::HostCodeScope scope;
    HostFile* file = nullptr;
    // Writes reach the host file at once; there is no cache to flush.
    return validate(fp, file);
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if (dp == nullptr) return FR_INVALID_OBJECT;
    hostkernel::HostCodeScope scope;
    *dp = DIR{};
    Location location;
    if (const FRESULT result = locate(path, location); result != FR_OK) return result;
    Fd fd;
    if (location.root) {
        fd = Fd(::dup(location.volume->root.get()));
    } else {
        if (!location.found || !S_ISDIR(location.st.st_mode)) return FR_NO_PATH;
        fd = Fd(::openat(location.parent.get(), location.name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return FR_DISK_ERR;
    Volume& volume = *location.volume;
    ++volume.open_entries[st.st_ino].count;
    auto* dir = new HostDir{&volume, volume.generation, std::move(fd), st.st_ino, {}};
    dir->entries = ordered_entries(dir->fd.get());
    dp->fs = volume.fs;
    dp->impl = dir;
    return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
    return close_object<HostDir>(dp);
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    hostkernel::HostCodeScope scope;
    HostDir* dir = nullptr;
    if (const FRESULT result = validate(dp, dir); result != FR_OK) return result;
    if (fno == nullptr) {
        dir->entries = ordered_entries(dir->fd.get());
        dp->index = 0;
        return FR_OK;
    }
    // Entries removed since the folder was opened are skipped, as deleted slots are.
    while (dp->index < dir->entries.size()) {
        const std::string& name = dir->entries[dp->index++];
        struct stat st {};
        if (visible(dir->fd.get(), name.c_str(), st)) {
            fill_info(name, st, fno);
            return FR_OK;
        }
    }
    *fno = FILINFO{};
    return FR_OK;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    hostkernel::HostCodeScope scope;
    Location location;
    if (const FRESULT result = locate(path, location); result != FR_OK) return result;
    if (location.root) return FR_INVALID_NAME;
    if (!location.found) return FR_NO_FILE;
    if (fno != nullptr) fill_info(location.name, location.st, fno);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    hostkernel::HostCodeScope scope;
    Location location;
    if (const FRESULT result = locate(path, location); result != FR_OK) return result;
    if (location.root) return FR_INVALID_NAME;
    if (!location.found) return FR_NO_FILE;
    Volume& volume = *location.volume;
    if (volume.open_entries.contains(location.st.st_ino)) return FR_LOCKED;
    const int parent = location.parent.get();
    if (S_ISDIR(location.st.st_mode)) {
        Fd dir(::openat(parent, location.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid()) return FR_DISK_ERR;
        if (!host_entries(dir.get()).empty()) return FR_DENIED;
        ::unlinkat(dir.get(), kOrderFile, 0);
        if (::unlinkat(parent, location.name.c_str(), AT_REMOVEDIR) != 0) return FR_DENIED;
        volume.folders.erase(location.st.st_ino);
        volume.used_clusters -= 1;
    } else {
        if (::unlinkat(parent, location.name.c_str(), 0) != 0) return FR_DENIED;
        volume.used_clusters -= volume.meta.geometry.clusters_for(location.st.st_size);
    }
    drop_entry(volume, parent, location.name);
    return FR_OK;
}

FRESULT f_mkdir(const TCHAR* path) {
    hostkernel::HostCodeScope scope;
    Location location;
    if (const FRESULT result = locate(path, location); result != FR_OK) return result;
    if (location.root) return FR_INVALID_NAME;
    if (location.found) return FR_EXIST;
    Volume& volume = *location.volume;
    if (volume.free_clusters() == 0) return FR_DENIED;
    if (::mkdirat(location.parent.get(), location.name.c_str(), 0755) != 0) return FR_DENIED;
    if (!add_entry(volume, location.parent.get(), location.name)) return FR_DISK_ERR;
    volume.used_clusters += 1;
    return FR_OK;
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    hostkernel::HostCodeScope scope;
    Location from;
    if (const FRESULT result = locate(path_old, from); result != FR_OK) return result;
    if (from.root) return FR_INVALID_NAME;
    if (!from.found) return FR_NO_FILE;
    if (path_new == nullptr) return FR_INVALID_NAME;
    unsigned ignored = 0;
    std::string_view rest;
    if (const FRESULT result = parse_volume(path_new, ignored, rest); result != FR_OK) {
        return result;
    }
    const auto index = static_cast<unsigned>(from.volume - volumes.data());
    const std::string target = std::to_string(index) + ":" + std::string(rest);
    Location to;
    if (const FRESULT result = locate(target.c_str(), to); result != FR_OK) return result;
    if (to.root) return FR_INVALID_NAME;
    const bool itself = to.found && to.st.st_ino == from.st.st_ino;
    if (to.found && !itself) return FR_EXIST;
    Volume& volume = *from.volume;
    if (volume.open_entries.contains(from.st.st_ino)) return FR_LOCKED;
    if (S_ISDIR(from.st.st_mode) &&
        std::find(to.folders.begin(), to.folders.end(), from.st.st_ino) != to.folders.end()) {
        return FR_INVALID_NAME;
    }
    if (itself && to.asked == from.name) return FR_OK;
    // Never over a host entry the volume does not show (a link, a device).
    if (::renameat2(from.parent.get(), from.name.c_str(), to.parent.get(), to.asked.c_str(),
                    RENAME_NOREPLACE) != 0) {
        return FR_DENIED;
    }
    drop_entry(volume, from.parent.get(), from.name);
    if (!add_entry(volume, to.parent.get(), to.asked)) return FR_DISK_ERR;
    return FR_OK;
}

namespace {

// The volume index a path or label text starts with (a null text names the default volume).
FRESULT parse_named(const TCHAR* text, unsigned& index, std::string_view& rest) {
    return parse_volume(text == nullptr ? "" : text, index, rest);
}

// The volume a path or label text names, mounted on first access.
FRESULT access_named(const TCHAR* text, Volume*& volume, unsigned& index, std::string_view& rest) {
    if (const FRESULT result = parse_named(text, index, rest); result != FR_OK) return result;
    return access(index, volume);
}

}  // namespace

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    hostkernel::HostCodeScope scope;
    unsigned index = 0;
    std::string_view rest;
    if (const FRESULT result = parse_named(path, index, rest); result != FR_OK) return result;
    if (index >= kVolumeCount) return FR_INVALID_DRIVE;
    Volume& volume = volumes[index];
    unmount(volume);
    volume.fs = fs;
    if (fs == nullptr) return FR_OK;
    *fs = FATFS{};
    return opt == 1 ? mount(index) : FR_OK;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    hostkernel::HostCodeScope scope;
    Volume* volume = nullptr;
    unsigned index = 0;
    std::string_view rest;
    if (const FRESULT result = access_named(path, volume, index, rest); result != FR_OK)
        return result;
    volume->fs->free_clst = static_cast<DWORD>(volume->free_clusters());
    if (nclst != nullptr) *nclst = volume->fs->free_clst;
    if (fatfs != nullptr) *fatfs = volume->fs;
    return FR_OK;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    hostkernel::HostCodeScope scope;
    Volume* volume = nullptr;
    unsigned index = 0;
    std::string_view rest;
    if (const FRESULT result = access_named(path, volume, index, rest); result != FR_OK)
        return result;
    if (label != nullptr) {
        const size_t length = std::min<size_t>(volume->meta.label.size(), 11);
        std::memcpy(label, volume->meta.label.data(), length);
        label[length] = '\0';
    }
    // A serial number that stays the same for one file system on one partition.
    if (vsn != nullptr) {
        *vsn =
            static_cast<DWORD>(volume->meta.start * 2654435761u) ^ volume->meta.geometry.clusters;
    }
    return FR_OK;
}

FRESULT f_setlabel(const TCHAR* label) {
    hostkernel::HostCodeScope scope;
    Volume* volume = nullptr;
    unsigned index = 0;
    std::string_view rest;
    if (const FRESULT result = access_named(label, volume, index, rest); result != FR_OK)
        return result;
    const bool exfat = volume->meta.geometry.type == FS_EXFAT;
    std::string text(rest);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (!valid_label(text, exfat)) return FR_INVALID_NAME;
    if (!exfat) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) {
            return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        });
    }
    std::optional<CardMeta> card = load_card();
    if (!card) return FR_DISK_ERR;
    card->volumes[index].label = text;
    if (!save_card(*card)) return FR_DISK_ERR;
    volume->meta.label = text;
    return FR_OK;
}

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void*, UINT) {
    hostkernel::HostCodeScope scope;
    unsigned index = 0;
    std::string_view rest;
    if (const FRESULT result = parse_named(path, index, rest); result != FR_OK) return result;
    if (index >= kVolumeCount) return FR_INVALID_DRIVE;
    if (hostboard_state_missing()) return FR_NOT_READY;
    std::optional<CardMeta> card = load_card();
    if (!card) return FR_DISK_ERR;
    VolumeMeta& meta = card->volumes[index];
    if (meta.sectors == 0) return FR_MKFS_ABORTED;
    const std::optional<Geometry> geometry = make_geometry(
        meta.sectors, opt != nullptr ? opt->fmt : FM_ANY, opt != nullptr ? opt->au_size : 0);
    if (!geometry) return FR_MKFS_ABORTED;
    unmount(volumes[index]);
    wipe(index);
    meta.geometry = *geometry;
    meta.label.clear();
    return save_card(*card) ? FR_OK : FR_DISK_ERR;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void*) {
    hostkernel::HostCodeScope scope;
    if (pdrv != 0) return FR_INVALID_DRIVE;
    if (ptbl == nullptr) return FR_INVALID_PARAMETER;
    if (hostboard_state_missing()) return FR_NOT_READY;
    const std::optional<CardMeta> card = load_card();
    if (!card) return FR_DISK_ERR;
    CardMeta partitioned;
    if (!make_partitions(card->sectors, ptbl, partitioned)) return FR_MKFS_ABORTED;
    for (unsigned index = 0; index < kVolumeCount; ++index) {
        unmount(volumes[index]);
        wipe(index);
    }
    return save_card(partitioned) ? FR_OK : FR_DISK_ERR;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    hostkernel::HostCodeScope scope;
    if (pdrv != 0) return RES_PARERR;
    if (hostboard_state_missing()) return RES_NOTRDY;
    const std::optional<CardMeta> card = load_card();
    if (!card) return RES_ERROR;
    switch (cmd) {
        case CTRL_SYNC:
            return RES_OK;
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) = static_cast<LBA_t>(card->sectors);
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = FF_SS;
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = 1;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}
