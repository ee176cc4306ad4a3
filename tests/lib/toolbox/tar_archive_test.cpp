// Tar archives against GNU tar, compressed archives and hostile entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "heatshrink_encoder.h"
#include "host_file_system.h"
#include "sim_harness.h"
#include "tamo.h"
#include "toolbox/tar_archive.h"

namespace {

using namespace toolbox_test;
namespace fs = std::filesystem;

// Every entry below `root`: files with their content, folders as "<dir>", links as "<link>".
std::map<std::string, std::string> tree(const fs::path& root) {
    // Keys are paths relative to `root`, so trees in different folders compare equal when their
    // contents match, and the map's sorted keys make the comparison independent of the order the
    // directory walk visits entries.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        // The link test comes first because `is_directory` follows the link: a link to a folder
        // would otherwise be recorded as "<dir>", and a link to a file would have its target's
        // bytes read as content.
        if (entry.is_symlink()) {
            entries[name] = "<link>";
        } else if (entry.is_directory()) {
            entries[name] = "<dir>";
        } else {
            // Content is compared as a byte string, so files holding zero bytes still compare
            // exactly.
            const std::vector<uint8_t> data = read_file(entry.path());
            entries[name] = std::string(data.begin(), data.end());
        }
    }
    return entries;
}

// Runs a test body as a thread of the simulated CPU in virtual time: the archive code may sleep.
void on_device(const std::function<void()>& body) {
    // An ASSERT failing inside `body` only returns from `body`; the wrapper still returns 0, so
    // the simulated thread ends normally and gtest records the failure.
    sim::run([&] {
        body();
        return 0;
    });
}

// 60 + 1 + 70 = 131 bytes. Under "./" with "/long_name_file.txt" the entry name is 152 bytes, so
// it fits neither the 100-byte name field alone nor without the format's long-name handling.
const std::string kLongFolder = std::string(60, 'd') + "/" + std::string(70, 'e');

// A folder with text, binary, empty and deep files, an empty folder and a name beyond 100 bytes.
void make_sample_tree(const fs::path& root) {
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty_dir");
    fs::create_directories(root / kLongFolder);
    write_file(root / "a.txt", std::string("hello tar\n"));
    // 70000 bytes is not a multiple of 512, so the last data record of this entry carries padding.
    write_file(root / "sub" / "b.bin", sample_data(70000, 21));
    // An empty file has a header but no data records.
    write_file(root / "sub" / "deeper" / "c", std::string());
    // Exactly 1024 bytes fills two 512-byte records with no padding, the edge case next to
    // `b.bin`.
    write_file(root / "sub" / "exact", sample_data(1024, 22));
    write_file(root / kLongFolder / "long_name_file.txt", std::string("far down\n"));
}

struct UnpackLog {
    std::vector<std::string> entries;
    // Returning true accepts every entry, so the log lists every entry the unpacker offers to the
    // filter.
    static bool all(const char* name, bool is_dir, void* context) {
        // Each line is "D " or "F " followed by the name as stored in the archive, e.g. "F
        // ./sub/b.bin" for an archive made of ".".
        static_cast<UnpackLog*>(context)->entries.push_back(std::string(is_dir ? "D " : "F ") +
                                                            name);
        return true;
    }
};

// The read mode comes from the path's extension, so ".ths" paths are read through the heatshrink
// decoder. A failed open skips the callback and unpack and returns false. The archive is freed in
// either case.
bool unpack(HostFileSystem& host, const std::string& archive_path, const std::string& destination,
            TarArchiveFileCb filter = nullptr, void* context = nullptr,
            TarArchiveNameConverter converter = nullptr) {
    TarArchive* archive = tar_archive_alloc(&host);
    bool ok = tar_archive_open(archive, archive_path.c_str(),
                               tar_archive_get_mode_for_path(archive_path.c_str()));
    if (ok) {
        tar_archive_set_file_callback(archive, filter, context);
        ok = tar_archive_unpack_to(archive, destination.c_str(), converter);
    }
    tar_archive_free(archive);
    return ok;
}

TEST(TarArchive, UnpacksArchivesMadeByGnuTar) {
    on_device([&] {
        // Each format stores the 152-byte name differently, so the unpacker must reassemble it in
        // every one of them.
        for (const char* format : {"gnu", "ustar", "pax"}) {
            SCOPED_TRACE(format);
            TempDir dir;
            make_sample_tree(dir.path() / "src");
            // A relative link to `a.txt`. The tree walk records it as "<link>", and the test
            // expects it to be absent after unpacking.
            fs::create_symlink("a.txt", dir.path() / "src" / "link");
            ASSERT_EQ(run("tar --format=" + std::string(format) + " -C " + (dir / "src") + " -cf " +
                          (dir / "x.tar") + " ."),
                      0);
            fs::create_directory(dir.path() / "out");

            HostFileSystem host;
            UnpackLog log;
            ASSERT_TRUE(unpack(host, dir / "x.tar", dir / "out", &UnpackLog::all, &log));

            // Everything but the symbolic link arrives; the link is skipped without failing.
            auto expected = tree(dir.path() / "src");
            expected.erase("link");
            EXPECT_EQ(tree(dir.path() / "out"), expected);
            // Names keep the "./" prefix because GNU tar was given "." as the thing to archive.
            EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), "F ./sub/b.bin"),
                      log.entries.end());
            // The long name reaches the filter whole, not cut at 100 bytes, in each of the three
            // formats.
            EXPECT_NE(std::find(log.entries.begin(), log.entries.end(),
                                "F ./" + kLongFolder + "/long_name_file.txt"),
                      log.entries.end());
        }
    });
}

TEST(TarArchive, ArchivesWeWriteAreReadByGnuTar) {
    on_device([&] {
        TempDir dir;
        make_sample_tree(dir.path() / "src");
        HostFileSystem host;
        TarArchive* archive = tar_archive_alloc(&host);
        ASSERT_TRUE(tar_archive_open(archive, (dir / "ours.tar").c_str(), TarOpenModeWrite));
        // An empty prefix puts the folder's entries at the archive root.
        ASSERT_TRUE(tar_archive_add_dir(archive, (dir / "src").c_str(), ""));
        // The same `sub` files go in a second time under "copy/of", so one archive holds two
        // entries for each of them.
        ASSERT_TRUE(tar_archive_add_dir(archive, (dir / "src/sub").c_str(), "copy/of"));
        ASSERT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);

        // Every tar record is 512 bytes, so a finished archive must be a whole number of records.
        EXPECT_EQ(fs::file_size(dir.path() / "ours.tar") % 512, 0u);
        fs::create_directory(dir.path() / "gnu");
        ASSERT_EQ(run("tar -C " + (dir / "gnu") + " -xf " + (dir / "ours.tar")), 0);
        auto expected = tree(dir.path() / "src");
        // The "copy" and "copy/of" keys are set inside the loop, which only runs when `sub` is not
        // empty, and here it never is.
        for (const auto& [name, content] : tree(dir.path() / "src/sub")) {
            expected["copy"] = "<dir>";
            expected["copy/of"] = "<dir>";
            expected["copy/of/" + name] = content;
        }
        // The prefix folders have no entries of their own; GNU tar creates them on the way.
        EXPECT_EQ(tree(dir.path() / "gnu"), expected);

        // And we read our own archive back the same way.
        fs::create_directory(dir.path() / "back");
        // The ".tar" extension selects the plain read mode, and our reader must rebuild the same
        // tree GNU tar did.
        ASSERT_TRUE(unpack(host, dir / "ours.tar", dir / "back"));
        EXPECT_EQ(tree(dir.path() / "back"), expected);
    });
}

TEST(TarArchive, SingleEntriesAndNamesUpTo255Bytes) {
    on_device([&] {
        TempDir dir;
        HostFileSystem host;
        // 150 + 1 + 99 = 250 bytes. It can only be stored by splitting at the one "/", with 150
        // bytes in the 155-byte prefix field and 99 in the 100-byte name field.
        const std::string deep = std::string(150, 'p') + "/" + std::string(99, 'n');
        const std::vector<uint8_t> data = sample_data(1000, 8);
        TarArchive* archive = tar_archive_alloc(&host);
        ASSERT_TRUE(tar_archive_open(archive, (dir / "w.tar").c_str(), TarOpenModeWrite));
        EXPECT_TRUE(tar_archive_dir_add_element(archive, "folder"));
        // The header announces 1000 bytes, and the data blocks must add up to exactly that.
        ASSERT_TRUE(tar_archive_file_add_header(archive, "folder/f.bin", data.size()));
        EXPECT_TRUE(tar_archive_file_add_data_block(archive, data.data(), 600));
        // 600 + 401 = 1001 exceeds the announced 1000. The refused block counts for nothing, so
        // the next 400 bytes still fit exactly.
        EXPECT_FALSE(
            tar_archive_file_add_data_block(archive, data.data(), 401));  // beyond the size
        EXPECT_TRUE(tar_archive_file_add_data_block(archive, data.data() + 600, 400));
        // Finishing succeeds only because 600 + 400 reached the announced size.
        EXPECT_TRUE(tar_archive_file_finalize(archive));
        ASSERT_TRUE(tar_archive_file_add_header(archive, deep.c_str(), 3));
        EXPECT_TRUE(tar_archive_file_add_data_block(archive, data.data(), 3));
        EXPECT_TRUE(tar_archive_file_finalize(archive));
        // A name that cannot be split into the prefix and name fields is refused.
        EXPECT_FALSE(tar_archive_file_add_header(archive, std::string(101, 'x').c_str(), 1));
        ASSERT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);

        // GNU tar lists what we wrote, the split name whole.
        ASSERT_EQ(run("tar -tf " + (dir / "w.tar") + " > " + (dir / "list") + " 2>&1"), 0);
        const std::vector<uint8_t> list = read_file(dir.path() / "list");
        // The folder is listed exactly as added, with no trailing slash, and the 250-byte name
        // comes back joined.
        EXPECT_EQ(std::string(list.begin(), list.end()), "folder\nfolder/f.bin\n" + deep + "\n");

        // A file entry given fewer bytes than announced cannot be finished, and a file shorter
        // than the size given for it cannot be added.
        archive = tar_archive_alloc(&host);
        ASSERT_TRUE(tar_archive_open(archive, (dir / "short.tar").c_str(), TarOpenModeWrite));
        ASSERT_TRUE(tar_archive_file_add_header(archive, "short", 10));
        EXPECT_TRUE(tar_archive_file_add_data_block(archive, data.data(), 9));
        // 9 of the 10 announced bytes were given, so the entry cannot be closed.
        EXPECT_FALSE(tar_archive_file_finalize(archive));
        write_file(dir.path() / "three", std::string("abc"));
        // The file on disk holds 3 bytes but 4 are announced, so the add fails.
        EXPECT_FALSE(tar_archive_add_file(archive, (dir / "three").c_str(), "three", 4));
        // A missing source file fails even when it announces no bytes.
        EXPECT_FALSE(tar_archive_add_file(archive, (dir / "absent").c_str(), "absent", 0));
        tar_archive_free(archive);
    });
}

TEST(TarArchive, HostileEntriesNeverLeaveTheDestination) {
    on_device([&] {
        TempDir dir;
        HostFileSystem host;
        TarArchive* archive = tar_archive_alloc(&host);
        ASSERT_TRUE(tar_archive_open(archive, (dir / "evil.tar").c_str(), TarOpenModeWrite));
        // The names cover a leading parent step, an absolute path, a parent step after a folder,
        // backslash separators, a bare "..", and two plain names, one with a "./" prefix.
        for (const char* name : {"../escaped", "/absolute", "sub/../../escaped2",
                                 "ok/..\\..\\escaped3", "..", "fine.txt", "./also/fine.txt"}) {
            // The writer accepts every one of these names; only the unpacker is expected to refuse
            // them.
            ASSERT_TRUE(tar_archive_file_add_header(archive, name, 4)) << name;
            ASSERT_TRUE(tar_archive_file_add_data_block(
                archive, reinterpret_cast<const uint8_t*>("evil"), 4));
            ASSERT_TRUE(tar_archive_file_finalize(archive));
        }
        ASSERT_TRUE(tar_archive_dir_add_element(archive, "../escaped_dir"));
        ASSERT_TRUE(tar_archive_dir_add_element(archive, "/"));
        ASSERT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);

        // The destination sits two levels inside "jail". A name that climbs one or two levels
        // would land in "jail" or "jail/dest", so the tree check below catches it.
        const fs::path destination = dir.path() / "jail" / "dest";
        fs::create_directories(destination);
        UnpackLog log;
        EXPECT_TRUE(unpack(host, dir / "evil.tar", destination.string(), &UnpackLog::all, &log));
        // Only the two plain entries and the folder implied by "./also" may appear.
        // "ok/..\\..\\escaped3" must be refused even when backslashes are read as ordinary
        // characters, since no "dest/ok" is allowed either.
        EXPECT_EQ(tree(dir.path() / "jail"),
                  (std::map<std::string, std::string>{{"dest", "<dir>"},
                                                      {"dest/fine.txt", "evil"},
                                                      {"dest/also", "<dir>"},
                                                      {"dest/also/fine.txt", "evil"}}));
        // The absolute name is checked at the host's root, where an unrefused entry would have
        // been written.
        EXPECT_FALSE(fs::exists("/absolute"));
        // Refused entries are not offered to the filter.
        EXPECT_EQ(log.entries, (std::vector<std::string>{"F fine.txt", "F ./also/fine.txt"}));
    });
}

bool skip_sub(const char* name, bool, void*) {
    // The match is a plain substring test, so "./sub" and every entry below it are rejected, and
    // so would be any name merely containing "sub".
    return std::string(name).find("sub") == std::string::npos;
}
void rename_a(TamoString* name) {
    // The comparison uses the full stored name, "./" included, because the archive is made from
    // "."; every other name passes through unchanged.
    if (tamo_string_equal_str(name, "./a.txt")) tamo_string_set_str(name, "./renamed.txt");
}

TEST(TarArchive, FilterAndNameConverter) {
    on_device([&] {
        TempDir dir;
        make_sample_tree(dir.path() / "src");
        ASSERT_EQ(run("tar -C " + (dir / "src") + " -cf " + (dir / "x.tar") + " ."), 0);
        fs::create_directory(dir.path() / "out");
        HostFileSystem host;
        // No context is passed because `skip_sub` ignores it.
        ASSERT_TRUE(unpack(host, dir / "x.tar", dir / "out", &skip_sub, nullptr, &rename_a));
        const auto out = tree(dir.path() / "out");
        EXPECT_EQ(out.count("renamed.txt"), 1u);
        EXPECT_EQ(out.count("a.txt"), 0u);
        // Rejecting the folder entry leaves it uncreated, and its files were rejected by the same
        // substring test.
        EXPECT_EQ(out.count("sub"), 0u);
        // Folders the filter accepts are still created even when empty.
        EXPECT_EQ(out.count("empty_dir"), 1u);
    });
}

TEST(TarArchive, DamagedAndTruncatedArchivesFail) {
    on_device([&] {
        TempDir dir;
        make_sample_tree(dir.path() / "src");
        // Only "sub" is archived, so every entry name starts with "sub".
        ASSERT_EQ(run("tar -C " + (dir / "src") + " -cf " + (dir / "x.tar") + " sub"), 0);
        const std::vector<uint8_t> good = read_file(dir.path() / "x.tar");
        HostFileSystem host;

        struct Case {
            const char* name;
            std::vector<uint8_t> bytes;
            bool ok;
        };
        std::vector<Case> cases;
        cases.push_back({"header checksum broken", good, false});
        // Byte 10 lies in the first header's name field, so one flipped bit changes the byte sum
        // the stored checksum must match.
        cases.back().bytes[10] ^= 0x01;
        // The archive ends 700 bytes past the fourth 512-byte record, part way through an entry.
        cases.push_back({"cut inside file data", {good.begin(), good.begin() + 2048 + 700}, false});
        // 100 bytes is less than one 512-byte header.
        cases.push_back({"cut inside a header", {good.begin(), good.begin() + 100}, false});
        // A zero-length file is expected to open and unpack nothing without failing.
        cases.push_back({"empty file", {}, true});
        // Without its end records the archive still reads, up to its last whole entry.
        std::vector<uint8_t> no_end = good;
        // GNU tar pads its output with zero records, so all of them are dropped, 512 at a time
        // from the end.
        while (no_end.size() >= 512 &&
               std::all_of(no_end.end() - 512, no_end.end(), [](uint8_t b) { return b == 0; })) {
            no_end.resize(no_end.size() - 512);
        }
        cases.push_back({"no end records", no_end, true});

        for (const Case& c : cases) {
            write_file(dir.path() / "case.tar", c.bytes);
            // The folder is named after the case's index, so "no end records", the fifth case,
            // unpacks into "out_4".
            const fs::path out = dir.path() / ("out_" + std::to_string(&c - cases.data()));
            fs::create_directory(out);
            EXPECT_EQ(unpack(host, dir / "case.tar", out.string()), c.ok) << c.name;
        }
        EXPECT_EQ(tree(dir.path() / "out_4"), [&] {
            auto expected = tree(dir.path() / "src");
            // `rfind(prefix, 0) == 0` is a prefix test; only keys beginning with "sub" stay.
            std::erase_if(expected, [](const auto& e) { return e.first.rfind("sub", 0) != 0; });
            return expected;
        }());
    });
}

TEST(TarArchive, CompressedArchives) {
    on_device([&] {
        TempDir dir;
        make_sample_tree(dir.path() / "src");
        ASSERT_EQ(run("tar -C " + (dir / "src") + " -cf " + (dir / "x.tar") + " ."), 0);
        const std::vector<uint8_t> tar = read_file(dir.path() / "x.tar");
        HostFileSystem host;

        for (const auto& [window, lookahead] :
             {std::pair{8, 4}, std::pair{13, 6}, std::pair{15, 4}}) {
            // The same ".ths" name is rewritten each round, and each window gets a fresh output
            // folder.
            write_file(dir.path() / "x.ths", heatshrink_tool::encode_ths(tar, window, lookahead));
            const fs::path out = dir.path() / ("out" + std::to_string(window));
            fs::create_directory(out);
            ASSERT_TRUE(unpack(host, dir / "x.ths", out.string())) << window;
            EXPECT_EQ(tree(out), tree(dir.path() / "src"));
        }

        // Unpacking twice from one open archive rewinds the decoder.
        TarArchive* archive = tar_archive_alloc(&host);
        ASSERT_TRUE(tar_archive_open(archive, (dir / "x.ths").c_str(), TarOpenModeReadHeatshrink));
        fs::create_directory(dir.path() / "again");
        EXPECT_TRUE(tar_archive_unpack_to(archive, (dir / "again").c_str(), nullptr));
        // The folder is emptied so the comparison below sees only what the second pass wrote.
        fs::remove_all(dir.path() / "again");
        fs::create_directory(dir.path() / "again");
        EXPECT_TRUE(tar_archive_unpack_to(archive, (dir / "again").c_str(), nullptr));
        EXPECT_EQ(tree(dir.path() / "again"), tree(dir.path() / "src"));
        tar_archive_free(archive);

        const std::vector<uint8_t> good = heatshrink_tool::encode_ths(tar, 10, 5);
        struct Case {
            const char* name;
            std::vector<uint8_t> bytes;
            bool opens;
        };
        std::vector<Case> cases;
        cases.push_back({"wrong magic", good, false});
        // A damaged header must make the open fail, before any unpacking starts.
        cases.back().bytes[0] = 'X';
        cases.push_back({"window too large", good, false});
        // 16 is one above the largest window the loop above decodes.
        cases.back().bytes[5] = 16;
        cases.push_back({"look-ahead not below the window", good, false});
        // A look-ahead equal to the window of 10 is refused.
        cases.back().bytes[6] = 10;
        // Bytes 5 and 6 hold header fields, so five bytes cannot hold the header.
        cases.push_back({"header cut short", {good.begin(), good.begin() + 5}, false});
        // With the header intact, these two cases open; their damage must only surface as a failed
        // unpack.
        cases.push_back({"stream truncated", {good.begin(), good.begin() + good.size() / 2}, true});
        cases.push_back({"stream damaged", good, true});
        cases.back().bytes[40] ^= 0xFF;
        for (const Case& c : cases) {
            write_file(dir.path() / "bad.ths", c.bytes);
            fs::remove_all(dir.path() / "bad_out");
            fs::create_directory(dir.path() / "bad_out");
            TarArchive* bad = tar_archive_alloc(&host);
            ASSERT_EQ(tar_archive_open(bad, (dir / "bad.ths").c_str(), TarOpenModeReadHeatshrink),
                      c.opens)
                << c.name;
            if (c.opens) {
                EXPECT_FALSE(tar_archive_unpack_to(bad, (dir / "bad_out").c_str(), nullptr))
                    << c.name;
            }
            tar_archive_free(bad);
        }
    });
}

TEST(TarArchive, PackingToolMakesReadableArchives) {
    on_device([&] {
        TempDir dir;
        make_sample_tree(dir.path() / "src");
        ASSERT_EQ(run("tar -C " + (dir / "src") + " -cf " + (dir / "x.tar") + " ."), 0);
        // The packing tool's path comes from `HEATSHRINK_PACK`. The window of 11 and look-ahead of
        // 5 differ from the encoder settings used above.
        ASSERT_EQ(run(std::string(HEATSHRINK_PACK) + " -w 11 -l 5 " + (dir / "x.tar") + " " +
                      (dir / "x.ths")),
                  0);
        EXPECT_LT(fs::file_size(dir.path() / "x.ths"), fs::file_size(dir.path() / "x.tar"));
        fs::create_directory(dir.path() / "out");
        HostFileSystem host;
        ASSERT_TRUE(unpack(host, dir / "x.ths", dir / "out"));
        EXPECT_EQ(tree(dir.path() / "out"), tree(dir.path() / "src"));
        // A window of 16 must make the tool exit with an error; its message is discarded.
        EXPECT_NE(run(std::string(HEATSHRINK_PACK) + " -w 16 " + (dir / "x.tar") + " " +
                      (dir / "y.ths") + " 2>/dev/null"),
                  0);
    });
}

TEST(TarArchive, FileThatCannotBeOpenedIsTriedTenTimes) {
    on_device([&] {
        TempDir dir;
        HostFileSystem host;
        TarArchive* archive = tar_archive_alloc(&host);
        ASSERT_TRUE(tar_archive_open(archive, (dir / "x.tar").c_str(), TarOpenModeWrite));
        ASSERT_TRUE(tar_archive_file_add_header(archive, "taken", 1));
        ASSERT_TRUE(
            tar_archive_file_add_data_block(archive, reinterpret_cast<const uint8_t*>("x"), 1));
        ASSERT_TRUE(tar_archive_file_finalize(archive));
        ASSERT_TRUE(tar_archive_finalize(archive));
        tar_archive_free(archive);

        // A folder where the file should go cannot be opened as a file.
        fs::create_directories(dir.path() / "out" / "taken");
        const uint32_t start = tamo_get_tick();
        // The tick count lets the retry waits be measured in virtual time.
        EXPECT_FALSE(unpack(host, dir / "x.tar", dir / "out"));
        // Nine waits of 25 ms (each a whole 26 ticks) between the ten tries.
        EXPECT_EQ(tamo_get_tick() - start, 9u * 26u);
    });
}

TEST(TarArchive, ModeFollowsTheExtension) {
    // Only a final ".ths" extension selects the heatshrink mode. A ".ths" folder or ".thsx" falls
    // back to plain tar, and no simulated CPU is needed since only the path text is examined.
    EXPECT_EQ(tar_archive_get_mode_for_path("/ext/update/pkg.ths"), TarOpenModeReadHeatshrink);
    EXPECT_EQ(tar_archive_get_mode_for_path("/ext/a.tar.ths"), TarOpenModeReadHeatshrink);
    EXPECT_EQ(tar_archive_get_mode_for_path("/ext/update/pkg.tar"), TarOpenModeRead);
    EXPECT_EQ(tar_archive_get_mode_for_path("/ext/update/pkg"), TarOpenModeRead);
    EXPECT_EQ(tar_archive_get_mode_for_path("/ext/x.ths/pkg"), TarOpenModeRead);
    EXPECT_EQ(tar_archive_get_mode_for_path("/ext/pkg.thsx"), TarOpenModeRead);
}

TEST(TarArchive, MissingArchiveDoesNotOpen) {
    on_device([&] {
        TempDir dir;
        HostFileSystem host;
        TarArchive* archive = tar_archive_alloc(&host);
        // The same archive object is opened again after a failed open, and must fail again for the
        // compressed mode.
        EXPECT_FALSE(tar_archive_open(archive, (dir / "none.tar").c_str(), TarOpenModeRead));
        EXPECT_FALSE(
            tar_archive_open(archive, (dir / "none.ths").c_str(), TarOpenModeReadHeatshrink));
        tar_archive_free(archive);
    });
}

}  // namespace
