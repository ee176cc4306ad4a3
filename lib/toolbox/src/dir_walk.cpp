// The directory walker keeps only the open directory and, per parent level, how many entries of
// the parent were read, so that its memory does not grow with the number of entries. Coming back
// up, the parent is reopened and the entries read before are skipped.
#include "toolbox/dir_walk.h"

#include <array>
#include <vector>

#include "tamo.h"

namespace {
constexpr uint16_t kNameSize = 256;  // names of up to 255 characters
}  // namespace

struct DirWalk {
    // The one handle, open on the directory currently being read.
    File* file;
    TamoString* path;
    // For each ancestor of the open directory, how many of its entries had been read when the walk
    // went down into a child.
    std::vector<uint32_t> index_list;
    // Entries read so far from the open directory, filtered ones included.
    uint32_t current_index = 0;
    bool recursive = true;
    DirWalkFilterCb filter_cb = nullptr;
    void* filter_context = nullptr;
};

DirWalk* dir_walk_alloc(Storage* storage) {
    tamo_check(storage != nullptr);
    auto* dir_walk = new DirWalk{};
    dir_walk->file = storage_file_alloc(storage);
    dir_walk->path = tamo_string_alloc();
    return dir_walk;
}

void dir_walk_free(DirWalk* dir_walk) {
    dir_walk_close(dir_walk);
    storage_file_free(dir_walk->file);
    tamo_string_free(dir_walk->path);
    delete dir_walk;
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    tamo_check(dir_walk != nullptr);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    tamo_check(dir_walk != nullptr);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    tamo_check(dir_walk != nullptr && path != nullptr);
    tamo_string_set_str(dir_walk->path, path);
    dir_walk->current_index = 0;
    return storage_dir_open(dir_walk->file, path);
}

// Returns DirWalkOK with the next reported entry, walking depth first. It returns DirWalkLast once
// the starting directory is exhausted, or DirWalkError.
DirWalkResult dir_walk_read(DirWalk* dir_walk, TamoString* return_path, FileInfo* fileinfo) {
    tamo_check(dir_walk != nullptr);
    std::array<char, kNameSize> name;
    while (true) {
        FileInfo info{};
        if (storage_dir_read(dir_walk->file, &info, name.data(), kNameSize)) {
            dir_walk->current_index++;
            // A filtered-out entry is still counted and, if it is a folder, still descended into:
            // the filter hides entries but does not prune the walk.
            const bool report = dir_walk->filter_cb == nullptr ||
                                dir_walk->filter_cb(name.data(), &info, dir_walk->filter_context);
            if (report) {
                if (return_path != nullptr) {
                    // The path is formed before descending, so it names the entry inside its
                    // parent.
                    tamo_string_printf(return_path, "%s/%s", tamo_string_get_cstr(dir_walk->path),
                                       name.data());
                }
                if (fileinfo != nullptr) *fileinfo = info;
            }
            if (file_info_is_dir(&info) && dir_walk->recursive) {
                dir_walk->index_list.push_back(dir_walk->current_index);
                dir_walk->current_index = 0;
                storage_dir_close(dir_walk->file);
                tamo_string_cat_printf(dir_walk->path, "/%s", name.data());
                // A subdirectory that cannot be opened fails the next read with its error.
                storage_dir_open(dir_walk->file, tamo_string_get_cstr(dir_walk->path));
            }
            if (report) return DirWalkOK;
            continue;
        }

        // A read failing with FSE_NOT_EXIST is taken as the end of the open directory; any other
        // error ends the walk.
        if (storage_file_get_error(dir_walk->file) != FSE_NOT_EXIST) return DirWalkError;
        if (dir_walk->index_list.empty()) return DirWalkLast;

        const uint32_t resume_at = dir_walk->index_list.back();
        dir_walk->index_list.pop_back();
        dir_walk->current_index = 0;
        storage_dir_close(dir_walk->file);
        // Cuts the path at its last "/", back to the parent's path.
        tamo_string_left(dir_walk->path, tamo_string_search_rchar(dir_walk->path, '/', 0));
        if (!storage_dir_open(dir_walk->file, tamo_string_get_cstr(dir_walk->path))) {
            return DirWalkError;
        }
        // Skips the entries read before, the child folder itself included. With a, b (folder) and
        // c, resume_at is 2 and the next read gives c. The parent's listing must keep its order
        // for this to land right.
        while (dir_walk->current_index < resume_at) {
            if (!storage_dir_read(dir_walk->file, nullptr, nullptr, 0)) return DirWalkError;
            dir_walk->current_index++;
        }
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    tamo_check(dir_walk != nullptr);
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    tamo_check(dir_walk != nullptr);
    // Clearing the stack and the path lets a later dir_walk_open start a fresh walk.
    if (storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    dir_walk->index_list.clear();
    tamo_string_reset(dir_walk->path);
}
