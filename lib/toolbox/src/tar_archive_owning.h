// Private to the toolbox: an archive that owns the file system it works on.
#pragma once

#include <memory>

#include "toolbox/tar_archive.h"

TarArchive* tar_archive_alloc_owning(std::unique_ptr<ToolboxFileSystem> fs);
