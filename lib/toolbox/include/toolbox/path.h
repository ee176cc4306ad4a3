// Path texts: cleaning, splitting and joining, and creating a folder with its parents.
//
// Any thread; the text functions do not block, `path_recursive_create_dir` blocks while the
// storage service serves it. Null arguments crash.
#pragma once

#include <cstddef>

#include "storage/storage.h"

typedef struct TamoString TamoString;

// Removes spaces, line feeds, carriage returns and tabs at both ends, then every trailing "/".
void path_cleanup(TamoString* path);
// `name` becomes the text after the last "/" (the whole path when there is none; unchanged when
// the only "/" is the first character). With `trim_ext`, the last "." and what follows go, unless
// that "." starts the name.
void path_extract_filename(TamoString* path, TamoString* name, bool trim_ext);
// The text after the last "/" up to the last ".".
void path_extract_filename_no_ext(const char* path, TamoString* filename);
// Copies the extension (from the "." after the last "/") into `ext`, cut to `ext_len_max` bytes
// with its terminating zero; `ext` is untouched when there is none.
void path_extract_extension(TamoString* path, char* ext, size_t ext_len_max);
// The cleaned path up to its last "/" ("/ext" gives ""); a path without "/" stays whole.
void path_extract_dirname(const char* path, TamoString* dirname);
// Cleans `path`, trims `suffix` of whitespace and of "/" at both ends and appends "/" and it.
void path_append(TamoString* path, const char* suffix);
// `path_append` of `path` and `suffix` into `out_path`.
void path_concat(const char* path, const char* suffix, TamoString* out_path);
// Creates the directory `path` and any missing parents; FSE_OK when it already exists.
FS_Error path_recursive_create_dir(Storage* storage, const char* path);
