// The storage service as the network library's file system (static files, uploads). Paths are
// storage paths; "/data" and "/assets" resolve for the calling thread, so the web server's
// thread reaches its own folders.
//
// No storage handle stays open between calls: every read or write opens the file, moves the
// bytes and closes it again. A file the server is still sending can then be opened again, by a
// second connection on this thread (which would otherwise wait on itself for ever) or by
// another thread.
//
// Thread context: the server thread; every call blocks on the storage service.
#pragma once

#include "net/http.h"

const NetFs* web_storage_fs();
