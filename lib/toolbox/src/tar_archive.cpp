/*
 * Reads and writes tar archives through a `ToolboxFileSystem`. For reading, `tar_archive_open`
 * chooses a `Source`: either the plain file, or a heatshrink decoder after the compressed header
 * is checked. `Unpacker` then reads record by record and creates the folders and files under a
 * destination. It refuses names that leave the destination and skips the data of entries it does
 * not extract. For writing, a file entry must go header, data blocks, finalize; `in_file_entry`
 * enforces that order. `tar_archive_finalize` ends the archive, and `tar_archive_add_file` and
 * `tar_archive_add_dir` are built on these steps.
 */
#include "toolbox/tar_archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "heatshrink_decoder.h"
#include "tamo.h"
#include "tar_archive_owning.h"
#include "tar_header.h"
#include "toolbox/compress.h"

namespace {

namespace tar = toolbox::tar;

constexpr char kTag[] = "TarArch";
constexpr size_t kCopyBlock = 16384;
// A file may still be held open by its last user for a moment (the storage layer opens a path only
// once at a time), so opens are retried.
constexpr int kOpenTries = 10;
constexpr uint32_t kOpenRetryDelayMs = 25;
constexpr uint16_t kHeatshrinkInputBuffer = 16384;
// The compressed header is the 4-byte magic, then a byte not read here, then the window and
// lookahead sizes at offsets 5 and 6: 7 bytes in all, and compressed data starts right after them.
constexpr size_t kCompressedHeaderSize = 7;
constexpr char kCompressedMagic[4] = {'H', 'S', 'D', 'S'};
constexpr size_t kWindowOffset = 5;
constexpr size_t kLookaheadOffset = 6;
constexpr std::string_view kCompressedExtension = ".ths";
// Largest long-name or extended-header entry read; names on the volumes are far shorter, and larger
// extended headers carry nothing the volumes can keep.
constexpr uint64_t kMaxNameData = 4096;

// The archive's bytes, read plainly or through the decoder.
class Source {
  public:
    explicit Source(ToolboxFile& file) : file_(file) {}
    virtual ~Source() = default;

    // Reads exactly `size` bytes; false when the archive ends before or the file fails.
    virtual bool read(uint8_t* buffer, size_t size) = 0;
    // Back to the first record.
    virtual bool rewind() = 0;

    // Lets a reader tell a clean end of the archive from a failing file.
    bool file_failed() const { return file_.has_error(); }

  protected:
    ToolboxFile& file_;
};

class PlainSource final : public Source {
  public:
    using Source::Source;

    bool read(uint8_t* buffer, size_t size) override {
        return file_.read(buffer, size) == size && !file_.has_error();
    }
    bool rewind() override { return file_.seek(0); }
};

class HeatshrinkSource final : public Source {
  public:
    HeatshrinkSource(ToolboxFile& file, uint8_t window_sz2, uint8_t lookahead_sz2) : Source(file) {
        const CompressConfigHeatshrink config{window_sz2, lookahead_sz2, kHeatshrinkInputBuffer};
        // The decoder pulls compressed bytes from the file through `read_file`, with the file as
        // its context.
        decoder_ =
            compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, &read_file, &file);
    }
    ~HeatshrinkSource() override { compress_stream_decoder_free(decoder_); }
    // Copying is removed because each copy would free the same decoder.
    HeatshrinkSource(const HeatshrinkSource&) = delete;
    HeatshrinkSource& operator=(const HeatshrinkSource&) = delete;

    bool read(uint8_t* buffer, size_t size) override {
        return compress_stream_decoder_read(decoder_, buffer, size);
    }
    bool rewind() override {
        // The file is moved back to the first compressed byte before the decoder restarts, so the
        // decoder's next pull reads from the right place.
        return file_.seek(kCompressedHeaderSize) && compress_stream_decoder_rewind(decoder_);
    }

  private:
    static size_t read_file(void* context, uint8_t* buffer, size_t size) {
        return static_cast<ToolboxFile*>(context)->read(buffer, size);
    }

    CompressStreamDecoder* decoder_;
};

// `name` as a path below the destination, without empty and "." segments. False for an absolute
// name or one with a ".." segment. Both separators count, as they do on the volumes.
bool relative_path(std::string_view name, std::string* relative) {
    // For example, "./a//b/" gives "a/b", "a/../b" is refused, and "" gives true with an empty
    // path.
    relative->clear();
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;
    size_t start = 0;
    // Using `<=` visits the segment after a final separator. Once the last segment ends at
    // `name.size()`, `start` becomes `size + 1` and the loop stops.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view segment = name.substr(start, end - start);
        if (segment == "..") return false;
        if (!segment.empty() && segment != ".") {
            if (!relative->empty()) relative->push_back('/');
            relative->append(segment);
        }
        start = end + 1;
    }
    return true;
}

// Makes at most `kOpenTries` attempts with `kOpenRetryDelayMs` between them: with 10 tries and 25
// ms, that is nine waits, 225 ms in all. A refused name fails at once, because retrying cannot
// change it.
bool open_with_retries(ToolboxFile& file, const std::string& path, ToolboxOpenMode mode) {
    for (int tries_left = kOpenTries - 1;; tries_left--) {
        if (file.open(path.c_str(), mode)) return true;
        if (tries_left == 0 || file.name_refused()) return false;
        TAMO_LOG_W(kTag, "Failed to open '%s', reties: %d", path.c_str(), tries_left);
        tamo_delay_ms(kOpenRetryDelayMs);
    }
}

}  // namespace

struct TarArchive {
    // Points either at a caller's file system, which must outlive the archive, or at `owned_fs`.
    ToolboxFileSystem* fs;
    std::unique_ptr<ToolboxFileSystem> owned_fs;  // set when the archive made its own
    std::unique_ptr<ToolboxFile> file;
    std::unique_ptr<Source> source;  // set when open for reading
    TarArchiveFileCb filter = nullptr;
    void* filter_context = nullptr;
    // The file entry being written: bytes announced by its header and given so far.
    bool in_file_entry = false;
    uint64_t entry_size = 0;
    uint64_t entry_written = 0;

    // An open file with no source means the archive was opened for writing.
    bool writing() const { return file && !source; }
    bool write(const void* data, size_t size) { return file->write(data, size) == size; }
    bool skip(uint64_t size, std::vector<uint8_t>& scratch);
    bool extract_file(ToolboxFile& out, uint64_t size, std::vector<uint8_t>& scratch);
    bool add_dir(const std::string& fs_path, const std::string& prefix);
};

bool TarArchive::skip(uint64_t size, std::vector<uint8_t>& scratch) {
    while (size > 0) {
        // `scratch` must not be empty; a zero-size piece would never reduce `size`.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, scratch.size()));
        if (!source->read(scratch.data(), piece)) return false;
        size -= piece;
    }
    return true;
}

// Copies the entry's `size` bytes into `out`, open for writing, and closes it.
bool TarArchive::extract_file(ToolboxFile& out, uint64_t size, std::vector<uint8_t>& scratch) {
    bool ok = true;
    while (ok && size > 0) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, scratch.size()));
        // After a failed read or write the loop ends, but `out` is still closed.
        ok = source->read(scratch.data(), piece) && out.write(scratch.data(), piece) == piece;
        size -= piece;
    }
    out.close();
    return ok;
}

TarArchive* tar_archive_alloc(ToolboxFileSystem* fs) {
    tamo_check(fs);
    auto* archive = new TarArchive();
    archive->fs = fs;
    return archive;
}

TarArchive* tar_archive_alloc_owning(std::unique_ptr<ToolboxFileSystem> fs) {
    TarArchive* archive = tar_archive_alloc(fs.get());
    archive->owned_fs = std::move(fs);
    return archive;
}

void tar_archive_free(TarArchive* archive) {
    tamo_check(archive);
    // The source holds a reference to the file and, when compressed, a decoder that reads from it,
    // so it goes before the file is closed.
    archive->source.reset();
    if (archive->file) archive->file->close();
    delete archive;
}

bool tar_archive_open(TarArchive* archive, const char* path, TarOpenMode mode) {
    tamo_check(archive && path);
    // An archive can be opened only once.
    tamo_check(!archive->file);
    tamo_check(mode == TarOpenModeRead || mode == TarOpenModeWrite ||
               mode == TarOpenModeReadHeatshrink);

    auto file = archive->fs->file_alloc();
    const ToolboxOpenMode open_mode =
        mode == TarOpenModeWrite ? ToolboxOpenModeWrite : ToolboxOpenModeRead;
    if (!file->open(path, open_mode)) return false;

    std::unique_ptr<Source> source;
    if (mode == TarOpenModeRead) {
        source = std::make_unique<PlainSource>(*file);
    } else if (mode == TarOpenModeReadHeatshrink) {
        uint8_t header[kCompressedHeaderSize];
        const bool header_ok =
            file->read(header, sizeof(header)) == sizeof(header) &&
            std::memcmp(header, kCompressedMagic, sizeof(kCompressedMagic)) == 0 &&
            toolbox::HeatshrinkDecoder::config_valid(header[kWindowOffset],
                                                     header[kLookaheadOffset]);
        // On a bad header the file is closed and the archive stays unopened, so a later open is
        // still allowed.
        if (!header_ok) {
            file->close();
            return false;
        }
        source = std::make_unique<HeatshrinkSource>(*file, header[kWindowOffset],
                                                    header[kLookaheadOffset]);
    }
    archive->file = std::move(file);
    archive->source = std::move(source);
    return true;
}

TarOpenMode tar_archive_get_mode_for_path(const char* path) {
    tamo_check(path);
    const std::string_view text(path);
    // Only the last path component is checked. For example, "a.ths" is read compressed, while
    // "dir.ths/a" and "a.ths.bak" are read plainly. The comparison is case-sensitive.
    const size_t name_start =
        text.find_last_of('/') == std::string_view::npos ? 0 : text.find_last_of('/') + 1;
    const size_t dot = text.find_last_of('.');
    if (dot != std::string_view::npos && dot >= name_start &&
        text.substr(dot) == kCompressedExtension) {
        return TarOpenModeReadHeatshrink;
    }
    return TarOpenModeRead;
}

// During unpacking, the filter receives the entry's name as stored in the archive, before any
// conversion; when it returns false, the entry is skipped.
void tar_archive_set_file_callback(TarArchive* archive, TarArchiveFileCb callback, void* context) {
    tamo_check(archive);
    archive->filter = callback;
    archive->filter_context = context;
}

namespace {

// One pass of `tar_archive_unpack_to` over the archive.
class Unpacker {
  public:
    Unpacker(TarArchive& archive, const char* destination, TarArchiveNameConverter converter)
        : archive_(archive), source_(*archive.source), converter_(converter), scratch_(kCopyBlock) {
        base_ = destination;
        // Trailing slashes are removed so that `base_ + "/" + relative` has exactly one separator.
        // For example, "/ext/" becomes "/ext", and "/" becomes "", which gives paths such as "/a".
        while (!base_.empty() && base_.back() == '/')
            base_.pop_back();
    }

    bool run() {
        // Every pass rewinds first, so an archive can be unpacked more than once.
        if (!source_.rewind()) return false;
        while (true) {
            uint8_t record[tar::kRecordSize];
            // An archive that ends at a record boundary without its end records is accepted.
            if (!source_.read(record, 1)) return !source_.file_failed();
            if (!source_.read(record + 1, sizeof(record) - 1)) return false;
            const tar::ParseResult parsed = tar::parse(record, &entry_);
            if (parsed == tar::ParseResult::End) return true;
            if (parsed == tar::ParseResult::Bad || !handle_entry()) return false;
        }
    }

  private:
    bool handle_entry() {
        // A long name read from the previous entry replaces the name stored in this header.
        if (has_next_name_) {
            entry_.name = std::move(next_name_);
            has_next_name_ = false;
        }
        // A GNU long name or an extended header names the entry that follows.
        if ((entry_.type == tar::kTypeLongName || entry_.type == tar::kTypeExtended) &&
            entry_.size <= kMaxNameData) {
            return read_next_name();
        }

        const bool is_dir = entry_.type == tar::kTypeDir;
        const bool is_file = entry_.type == tar::kTypeFile || entry_.type == tar::kTypeFileOld;
        std::string relative;
        const bool inside = relative_path(entry_.name, &relative);
        if (!is_dir && !is_file) {
            TAMO_LOG_W(kTag, "not extracting unsupported type \"%s\"", entry_.name.c_str());
            return skip_data();
        }
        if (!inside) {
            TAMO_LOG_W(kTag, "refusing entry outside the destination \"%s\"", entry_.name.c_str());
            return skip_data();
        }
        if (relative.empty()) return skip_data();  // the destination itself ("/", "./")
        if (archive_.filter &&
            !archive_.filter(entry_.name.c_str(), is_dir, archive_.filter_context)) {
            TAMO_LOG_W(kTag, "filter: skipping entry \"%s\"", entry_.name.c_str());
            return skip_data();
        }
        if (is_dir) {
            if (archive_.fs->mkdir((base_ + "/" + relative).c_str())) return skip_data();
            // A folder whose name the volume refuses is skipped; any other mkdir failure aborts
            // the unpack.
            return archive_.fs->name_refused() && skip_refused_name();
        }

        // Only file names go through the converter, and the converted name is checked again so
        // that it cannot leave the destination.
        if (converter_ && !convert_name(&relative)) {
            TAMO_LOG_W(kTag, "refusing entry outside the destination \"%s\"", entry_.name.c_str());
            return skip_data();
        }
        if (!make_parents(relative)) return archive_.fs->name_refused() && skip_refused_name();
        const std::string path = base_ + "/" + relative;
        TAMO_LOG_D(kTag, "Extracting %llu bytes to '%s'",
                   static_cast<unsigned long long>(entry_.size), path.c_str());
        auto out = archive_.fs->file_alloc();
        if (!open_with_retries(*out, path, ToolboxOpenModeWrite)) {
            return out->name_refused() && skip_refused_name();
        }
        // The entry's data is followed by padding up to the record boundary, which is skipped
        // here.
        return archive_.extract_file(*out, entry_.size, scratch_) &&
               archive_.skip(tar::padding(entry_.size), scratch_);
    }

    // A name the volume cannot hold (".. ", reserved characters) loses that entry only.
    bool skip_refused_name() {
        TAMO_LOG_W(kTag, "refusing entry with a name the volume cannot hold \"%s\"",
                   entry_.name.c_str());
        return skip_data();
    }

    bool read_next_name() {
        std::string data(static_cast<size_t>(entry_.size), '\0');
        if (!source_.read(reinterpret_cast<uint8_t*>(data.data()), data.size()) ||
            !archive_.skip(tar::padding(entry_.size), scratch_)) {
            return false;
        }
        if (entry_.type == tar::kTypeLongName) {
            // `c_str` stops at the first NUL, which drops the padding NULs stored with a GNU long
            // name.
            next_name_.assign(data.c_str());
            has_next_name_ = true;
        } else {
            // When the extended header carries no path, no name is pending for the next entry.
            has_next_name_ = tar::extended_path(data, &next_name_);
        }
        return true;
    }

    // The converter's name for the entry, as a path below the destination; false when it leaves it.
    bool convert_name(std::string* relative) {
        // The converter edits the name in place; the result must be non-empty and stay below the
        // destination.
        TamoString* converted = tamo_string_alloc_set_str(entry_.name.c_str());
        converter_(converted);
        const bool inside =
            relative_path(tamo_string_get_cstr(converted), relative) && !relative->empty();
        tamo_string_free(converted);
        return inside;
    }

    // Archives need not list the folders of their files; missing ones are created.
    bool make_parents(const std::string& relative) {
        const size_t last_slash = relative.find_last_of('/');
        if (last_slash == std::string::npos) return true;
        const std::string parent = relative.substr(0, last_slash);
        if (parent == parents_made_) return true;
        // Creates each prefix of the parent folder in turn. For "a/b/c.txt", that is base/a and
        // then base/a/b; `substr(0, npos)` covers the last one.
        for (size_t slash = parent.find('/');; slash = parent.find('/', slash + 1)) {
            if (!archive_.fs->mkdir((base_ + "/" + parent.substr(0, slash)).c_str())) return false;
            if (slash == std::string::npos) break;
        }
        // Consecutive files in the same folder then skip every mkdir.
        parents_made_ = parent;
        return true;
    }

    bool skip_data() { return archive_.skip(entry_.size + tar::padding(entry_.size), scratch_); }

    TarArchive& archive_;
    Source& source_;
    TarArchiveNameConverter converter_;
    // Holds `kCopyBlock` bytes, shared by skipping and extracting.
    std::vector<uint8_t> scratch_;
    std::string base_;
    tar::Entry entry_;
    std::string next_name_;
    bool has_next_name_ = false;
    std::string parents_made_;  // the last folder known to exist with all its parents
};

}  // namespace

bool tar_archive_unpack_to(TarArchive* archive, const char* destination,
                           TarArchiveNameConverter converter) {
    tamo_check(archive && destination);
    tamo_check(archive->source);
    TAMO_LOG_I(kTag, "Restoring '%s'", destination);
    return Unpacker(*archive, destination, converter).run();
}

bool tar_archive_dir_add_element(TarArchive* archive, const char* dirpath) {
    tamo_check(archive && dirpath);
    tamo_check(archive->writing() && !archive->in_file_entry);
    uint8_t record[tar::kRecordSize];
    // A folder entry has size 0, so it is just a header record with no data or padding.
    return tar::build(dirpath, 0, tar::kTypeDir, record) && archive->write(record, sizeof(record));
}

bool tar_archive_file_add_header(TarArchive* archive, const char* path, uint64_t data_len) {
    tamo_check(archive && path);
    tamo_check(archive->writing() && !archive->in_file_entry);
    uint8_t record[tar::kRecordSize];
    if (!tar::build(path, data_len, tar::kTypeFile, record) ||
        !archive->write(record, sizeof(record))) {
        return false;
    }
    // Until `tar_archive_file_finalize`, no other header can be added.
    archive->in_file_entry = true;
    archive->entry_size = data_len;
    archive->entry_written = 0;
    return true;
}

bool tar_archive_file_add_data_block(TarArchive* archive, const uint8_t* data, size_t block_len) {
    tamo_check(archive && (data || block_len == 0));
    tamo_check(archive->in_file_entry);
    // Refuses data past the announced size, which also keeps the subtraction from wrapping. For
    // example, with size 1000 and 900 written, a 200-byte block returns false and writes nothing.
    if (block_len > archive->entry_size - archive->entry_written) return false;
    if (!archive->write(data, block_len)) return false;
    archive->entry_written += block_len;
    return true;
}

bool tar_archive_file_finalize(TarArchive* archive) {
    tamo_check(archive);
    tamo_check(archive->in_file_entry);
    // Cleared first, so the archive accepts new entries whether or not this one reached its
    // announced size.
    archive->in_file_entry = false;
    if (archive->entry_written != archive->entry_size) return false;
    static constexpr uint8_t kZeros[tar::kRecordSize] = {};
    // The data is padded with zeros up to the record boundary; the padding is never longer than
    // one record.
    return archive->write(kZeros, tar::padding(archive->entry_size));
}

bool tar_archive_finalize(TarArchive* archive) {
    tamo_check(archive);
    tamo_check(archive->writing() && !archive->in_file_entry);
    static constexpr uint8_t kZeros[2 * tar::kRecordSize] = {};
    // Two zero records mark the end of the archive.
    return archive->write(kZeros, sizeof(kZeros));
}

bool tar_archive_add_file(TarArchive* archive, const char* fs_file_path, const char* archive_fname,
                          uint64_t file_size) {
    tamo_check(archive && fs_file_path && archive_fname);
    auto in = archive->fs->file_alloc();
    // The source is opened before the header is written, so a file that cannot be opened adds
    // nothing to the archive.
    if (!open_with_retries(*in, fs_file_path, ToolboxOpenModeRead)) return false;
    bool ok = tar_archive_file_add_header(archive, archive_fname, file_size);
    if (ok) {
        // The buffer is no larger than the file, so a small file does not allocate 16384 bytes; a
        // size of 0 allocates nothing and skips the loop.
        std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(file_size, kCopyBlock)));
        for (uint64_t left = file_size; ok && left > 0;) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
            ok = in->read(block.data(), piece) == piece &&
                 tar_archive_file_add_data_block(archive, block.data(), piece);
            left -= piece;
        }
        // Finalize runs even after a failed copy, so `in_file_entry` is cleared; the result is
        // still false.
        ok = tar_archive_file_finalize(archive) && ok;
    }
    in->close();
    return ok;
}

// Adds each folder as its own entry before its contents, recursing depth-first. For example, with
// prefix "backup", item "x" is stored as "backup/x" and read from `fs_path + "/x"`. The first
// failure stops the whole walk.
bool TarArchive::add_dir(const std::string& fs_path, const std::string& prefix) {
    struct Item {
        std::string name;
        bool is_dir;
        uint64_t size;
    };
    // The folder is listed whole first, so that no folder stays open while its contents are read.
    std::vector<Item> items;
    const auto collect = [](const char* name, bool is_dir, uint64_t size, void* context) {
        static_cast<std::vector<Item>*>(context)->push_back(Item{name, is_dir, size});
        return true;
    };
    if (!fs->list_dir(fs_path.c_str(), collect, &items)) return false;

    for (const Item& item : items) {
        const std::string name = prefix.empty() ? item.name : prefix + "/" + item.name;
        const std::string path = fs_path + "/" + item.name;
        const bool ok = item.is_dir
                            ? tar_archive_dir_add_element(this, name.c_str()) && add_dir(path, name)
                            : tar_archive_add_file(this, path.c_str(), name.c_str(), item.size);
        if (!ok) return false;
    }
    return true;
}

bool tar_archive_add_dir(TarArchive* archive, const char* fs_full_path, const char* path_prefix) {
    tamo_check(archive && fs_full_path && path_prefix);
    TAMO_LOG_I(kTag, "Backing up '%s', '%s'", fs_full_path, path_prefix);
    std::string folder(fs_full_path);
    // Trailing slashes are trimmed, but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return archive->add_dir(folder, path_prefix);
}
