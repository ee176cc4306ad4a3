/*
 * Path-string helpers for '/'-separated paths on TamoString and C strings. path_cleanup trims
 * whitespace and trailing slashes, and dirname, append and concat run it first, so their results
 * never end in '/'. The extract functions take the part after the last '/' or '.'.
 * path_recursive_create_dir creates missing parents first through the storage service.
 */
#include "toolbox/path.h"

#include <algorithm>
#include <cstring>

#include "tamo.h"

namespace {

constexpr const char* TAG = "Path";
constexpr const char* kWhitespace = " \n\r\t";

// The position of the last `c`, or TAMO_STRING_NOT_FOUND.
size_t last_of(const TamoString* text, char c) {
    // Searching from position 0 gives the last occurrence in the whole string.
    return tamo_string_search_rchar(text, c, 0);
}

}  // namespace

void path_cleanup(TamoString* path) {
    tamo_check(path != nullptr);
    tamo_string_trim(path, kWhitespace);
    // "  /ext/apps/ \n" becomes "/ext/apps", and "/" alone becomes empty.
    size_t size = tamo_string_size(path);
    while (size > 0 && tamo_string_get_char(path, size - 1) == '/')
        size--;
    tamo_string_left(path, size);
}

void path_extract_filename(TamoString* path, TamoString* name, bool trim_ext) {
    tamo_check(path != nullptr && name != nullptr);
    const size_t slash = last_of(path, '/');
    if (slash == TAMO_STRING_NOT_FOUND) {
        tamo_string_set(name, path);
    } else if (slash != 0) {
        // "/ext/a.txt" gives "a.txt".
        tamo_string_set_n(name, path, slash + 1, tamo_string_size(path) - slash - 1);
    }
    if (trim_ext) {
        const size_t dot = last_of(name, '.');
        // A dot at position 0 is kept, so ".hidden" stays whole and "a.tar.gz" gives "a.tar".
        if (dot != TAMO_STRING_NOT_FOUND && dot != 0) tamo_string_left(name, dot);
    }
}

void path_extract_filename_no_ext(const char* path, TamoString* filename) {
    tamo_check(path != nullptr && filename != nullptr);
    const char* slash = std::strrchr(path, '/');
    const char* start = slash == nullptr ? path : slash + 1;
    // Unlike path_extract_filename, a leading dot is also cut, so ".rc" gives an empty name.
    const char* dot = std::strrchr(start, '.');
    tamo_string_set_str(filename, start);
    if (dot != nullptr) tamo_string_left(filename, static_cast<size_t>(dot - start));
}

void path_extract_extension(TamoString* path, char* ext, size_t ext_len_max) {
    tamo_check(path != nullptr && ext != nullptr && ext_len_max > 0);
    const size_t slash = last_of(path, '/');
    // ext is left as it was when the path has no '/' or no '.' after the last '/'.
    if (slash == TAMO_STRING_NOT_FOUND) return;
    const size_t dot = last_of(path, '.');
    if (dot == TAMO_STRING_NOT_FOUND || dot < slash) return;
    const char* text = tamo_string_get_cstr(path) + dot;
    // The extension keeps its dot and is cut to ext_len_max - 1 characters: "/a/b.json" with
    // ext_len_max 4 gives ".js".
    const size_t length = std::min(std::strlen(text), ext_len_max - 1);
    std::memcpy(ext, text, length);
    ext[length] = '\0';
}

void path_extract_dirname(const char* path, TamoString* dirname) {
    tamo_check(path != nullptr && dirname != nullptr);
    tamo_string_set_str(dirname, path);
    // Cleanup first, so a trailing slash is not taken as the separator: "/ext/apps/" gives "/ext".
    path_cleanup(dirname);
    const size_t slash = last_of(dirname, '/');
    if (slash != TAMO_STRING_NOT_FOUND) tamo_string_left(dirname, slash);
}

void path_append(TamoString* path, const char* suffix) {
    tamo_check(path != nullptr && suffix != nullptr);
    path_cleanup(path);
    TamoString* trimmed = tamo_string_alloc_set_str(suffix);
    tamo_string_trim(trimmed, kWhitespace);
    // Slashes are trimmed from both ends, so appending "/x/" to "/ext/" gives "/ext/x".
    tamo_string_trim(trimmed, "/");
    tamo_string_cat_printf(path, "/%s", tamo_string_get_cstr(trimmed));
    tamo_string_free(trimmed);
}

void path_concat(const char* path, const char* suffix, TamoString* out_path) {
    tamo_check(path != nullptr && out_path != nullptr);
    tamo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

FS_Error path_recursive_create_dir(Storage* storage, const char* path) {
    tamo_check(storage != nullptr && path != nullptr);
    // An existing directory ends the recursion, so the depth equals the number of missing levels.
    if (storage_dir_exists(storage, path)) return FSE_OK;

    TamoString* parent = tamo_string_alloc();
    path_extract_dirname(path, parent);
    FS_Error error = FSE_OK;
    // A path without "/" is its own dirname; the storage refuses it as a name below.
    if (!tamo_string_empty(parent) && !tamo_string_equal_str(parent, path)) {
        error = path_recursive_create_dir(storage, tamo_string_get_cstr(parent));
        if (error != FSE_OK) {
            TAMO_LOG_E(TAG, "Failed to create directory: %s", tamo_string_get_cstr(parent));
        }
    }
    tamo_string_free(parent);
    if (error != FSE_OK) return error;

    // The volume roots exist whenever their volume is mounted; they are never created.
    if (std::strcmp(path, "/ext") == 0 || std::strcmp(path, "/bkp") == 0) return FSE_OK;
    TAMO_LOG_D(TAG, "Created directory: %s", path);
    // The mkdir's own result is returned to the caller, which in the recursion is the child level.
    return storage_common_mkdir(storage, path);
}
