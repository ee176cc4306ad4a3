// Tar archives (ustar): unpacking into a folder, and packing files and folders.
//
// An archive is opened on a path of a `ToolboxFileSystem`, either for reading (plainly, or through
// the heatshrink decoder for ".ths" files) or for writing. Unpacking never writes outside the
// destination: entries with absolute names or ".." segments are skipped. Entries other than files
// and folders (links, devices) are skipped; long names (GNU long-name entries and the path of
// extended headers) are honoured.
//
// Compressed tar file (".ths"): the magic "HSDS", one byte not read, the window size and the
// look-ahead size of the heatshrink stream (log2 each), then the compressed tar stream.
//
// A `TarArchive` belongs to the thread that allocated it; the calls are for threads only (they log
// and may sleep) and block while the file system serves them. Boolean results are true on success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "string/tamo_string.h"
#include "toolbox/file_access.h"

enum TarOpenMode {
    TarOpenModeRead = 'r',
    TarOpenModeWrite = 'w',
    TarOpenModeReadHeatshrink = 'h',
};

struct TarArchive;

// Called with each entry's name as stored and whether it is a folder; true to extract it.
using TarArchiveFileCb = bool (*)(const char* name, bool is_directory, void* context);

// Called with the name of each file entry before it is extracted; it may change the name.
using TarArchiveNameConverter = void (*)(TamoString* name);

// An archive on `fs`, which must outlive it. Nothing is open yet.
TarArchive* tar_archive_alloc(ToolboxFileSystem* fs);

// Closes the archive file if open and frees the archive. An archive being written is not finished
// by this: call `tar_archive_finalize` first.
void tar_archive_free(TarArchive* archive);

// Opens `path`: Read an existing archive, Write a new or truncated one, ReadHeatshrink an existing
// ".ths" file (its header must carry the magic and a valid window and look-ahead size). The archive
// must not be open yet (fatal check).
bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode);

// ReadHeatshrink for a path whose extension is ".ths", Read otherwise.
TarOpenMode tar_archive_get_mode_for_path(const char* path);

// Sets the filter consulted for each entry by `tar_archive_unpack_to` (null: extract all).
void tar_archive_set_file_callback(TarArchive* archive, TarArchiveFileCb callback, void* context);

// Extracts every entry, from the start of the archive, under the folder `destination` (which must
// exist): folders are created (existing ones are fine), files created or truncated, and missing
// parent folders of a file created. A file that cannot be opened is tried 10 times, 25 ms apart
// (its last user may still be closing it). False on a damaged or truncated archive or when a folder
// or file cannot be created or written; entries extracted until then stay. `converter` may be
// null. Skipped entries (filtered, unsupported or outside the destination) are logged as warnings.
bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter);

// Adds the file `fs_file_path` (opened with the same tries as above) as `archive_fname` with
// `file_size` bytes of data (the file must hold at least that many).
bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname,
                          uint64_t file_size);

// Adds the contents of the folder `fs_full_path` recursively, each folder entry before its
// contents. Names in the archive are `path_prefix` + "/" + the path below the folder, or that path
// alone with an empty prefix.
bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix);

// Adds a folder entry.
bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath);

// Starts a file entry of `data_len` bytes, given next by `tar_archive_file_add_data_block` and
// closed by `tar_archive_file_finalize`, which fails when fewer bytes than announced were given.
bool tar_archive_file_add_header(TarArchive* archive, const char* path, uint64_t data_len);
bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t block_len);
bool tar_archive_file_finalize(TarArchive* archive);

// Writes the end of the archive (two zero records).
bool tar_archive_finalize(TarArchive* archive);
