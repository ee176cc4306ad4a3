// mkupdate: builds an update package, a tar archive (or its heatshrink-compressed ".ths" form) with
// the manifest "update.json", the update stage, the main firmware image and the resources, and
// prints the size and CRC-32 of each part.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "heatshrink_encoder.h"
#include "tar_header.h"
#include "toolbox/crc32.h"
#include "toolbox/firmware_image.h"

// The image format's CRC-32 is zlib's (same polynomial, same start and end).
uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    // zlib's crc32 takes its length as uInt, hence the cast; crc is the value to continue from, so
    // a buffer fed in pieces gives the same result as one call.
    return static_cast<uint32_t>(
        ::crc32(crc, static_cast<const Bytef*>(buffer), static_cast<uInt>(size)));
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kUsage =
    "usage: mkupdate --version TEXT [options] OUTPUT.tar|OUTPUT.ths\n"
    "\n"
    "Builds an update package: update.json, the update stage (stage.bin), the main firmware\n"
    "image (firmware.img) and, with --resources, the resources (resources.tar).\n"
    "\n"
    "  --version TEXT      release version in the image's version record (required)\n"
    "  --target N          hardware target of manifest and image (default: this build's)\n"
    "  --name TEXT         the manifest's update_name (default: \"Tuvobox \" and the version)\n"
    "  --stage FILE        the update stage program for the board; without it the package\n"
    "                      carries a stage for the simulated board only (a vector table and an\n"
    "                      idle loop)\n"
    "  --image-code FILE   program code and data of the image, placed behind its header\n"
    "  --resources DIR     files to install: DIR/ext/... onto \"/ext\", DIR/bkp/... onto \"/bkp\"\n"
    "  --manifest KEY=JSON set a manifest entry to a JSON value (for packages that test the\n"
    "                      device's checks), after the entries above\n"
    "  -w BITS, -l BITS    heatshrink window and look-ahead of a .ths package (default 13, 6)\n";

// Settings gathered by parse_options; an empty string means the option was not given, and main
// fills in name when it stays empty.
struct Options {
    std::string version;
    // Changed by --target; written into the manifest and, narrowed to a byte, into the image's
    // version record.
    unsigned target = MKUPDATE_DEFAULT_TARGET;
    std::string name;
    std::string stage_file;
    std::string image_code;
    std::string resources;
    // Key and raw JSON text pairs in command-line order; main applies them after the standard
    // entries, so a later pair for the same key wins.
    std::vector<std::pair<std::string, std::string>> manifest_overrides;
    // Used only when the output ends in .ths, and checked there against 4..15 and 3..window-1.
    unsigned window = 13;
    unsigned lookahead = 6;
    std::string output;
};

// Every error path of the tool ends here with exit status 1, so callers need not handle a return.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "mkupdate: %s\n", message.c_str());
    std::exit(1);
}

// Reads the whole file as bytes; a file that cannot be opened ends the program through fail.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A start value of 0 gives the plain CRC-32 of the bytes, the value printed and written as
// updater_stage_crc32.
uint32_t crc_of(const Bytes& bytes) {
    return crc32_calc_buffer(0, bytes.data(), bytes.size());
}

// Stores value little-endian at offset at; at + 4 must not exceed the size of bytes.
void put32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A stage the simulated board accepts: stack pointer at the top of the first 256 KiB of SRAM, entry
// right behind the table, where a Thumb "b ." waits forever.
Bytes simulated_stage() {
    // 16 bytes: the two vector-table words, the two-byte loop at offset 8, the rest zero.
    Bytes stage(16, 0);
    put32(stage, 0, 0x20040000);
    // The low bit marks the entry as Thumb code; 0x20000008 is offset 8 of a stage whose table
    // sits at 0x20000000.
    put32(stage, 4, 0x20000008 | 1);
    stage[8] = 0xFE;
    stage[9] = 0xE7;
    return stage;
}

Bytes build_image(const Options& options) {
    // The image begins with kFirmwareImageMinSize bytes of 0xFF, and code from --image-code is
    // appended behind this block.
    Bytes image(kFirmwareImageMinSize, 0xFF);
    if (!options.image_code.empty()) {
        const Bytes code = read_file(options.image_code);
        image.insert(image.end(), code.begin(), code.end());
    }
    FirmwareImageVersion record;
    record.major = 1;
    record.minor = 1;
    record.target = static_cast<uint8_t>(options.target);
    // Only the version text is checked, since it comes from the command line; the other texts are
    // fixed.
    if (!firmware_image_set_text(record.version, options.version.c_str()))
        fail("the version text is too long for the image's version record");
    firmware_image_set_text(record.git_hash, "mkupdate");
    firmware_image_set_text(record.git_branch, "package");
    firmware_image_set_text(record.firmware_origin, "Official");
    // 12 bytes hold the ten characters of YYYY-MM-DD and the terminator; the date is in UTC
    // through std::gmtime.
    char date[12];
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof(date), "%Y-%m-%d", std::gmtime(&now));
    firmware_image_set_text(record.build_date, date);
    // firmware_image_seal gets the whole image and the record; a false return is reported as the
    // image exceeding 4 MiB.
    if (!firmware_image_seal(image, record)) fail("the image is larger than 4 MiB");
    return image;
}

// Builds a tar archive in memory: each add appends one header record, the data and zero padding to
// the record size, and finish adds the closing records.
class TarWriter {
  public:
    void add_folder(const std::string& name) { add(name + "/", {}, toolbox::tar::kTypeDir); }
    void add_file(const std::string& name, const Bytes& data) {
        add(name, data, toolbox::tar::kTypeFile);
    }
    // Two zero records end a tar archive; the buffer is moved out, so finish is called once, after
    // the last add.
    Bytes finish() {
        bytes_.resize(bytes_.size() + 2 * toolbox::tar::kRecordSize, 0);
        return std::move(bytes_);
    }

  private:
    // toolbox::tar::build fills one header record from name, size and type and returns false when
    // the name does not fit; folders pass empty data, so they add a header only.
    void add(const std::string& name, const Bytes& data, char type) {
        uint8_t record[toolbox::tar::kRecordSize];
        if (!toolbox::tar::build(name, data.size(), type, record))
            fail("the name " + name + " does not fit a tar header");
        bytes_.insert(bytes_.end(), record, record + sizeof(record));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        bytes_.resize(bytes_.size() + toolbox::tar::padding(data.size()), 0);
    }
    Bytes bytes_;
};

// The resources archive: DIR's "ext" and "bkp" folders, folders before their contents, in name
// order so that the same folder gives the same archive.
Bytes build_resources(const std::string& dir) {
    TarWriter tar;
    std::vector<fs::path> entries;
    // Only the top level is checked, where just the directories ext and bkp may stand; everything
    // below them is collected by the recursive walk.
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string top = entry.path().filename().string();
        if ((top != "ext" && top != "bkp") || !entry.is_directory())
            fail("the resources folder may hold only the folders ext and bkp, not " + top);
        entries.push_back(entry.path());
        for (const auto& inner : fs::recursive_directory_iterator(entry.path()))
            entries.push_back(inner.path());
    }
    // fs::path compares element by element, so a folder sorts before its contents, e.g. ext before
    // ext/fonts before ext/fonts/a.bin.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) {
        // Names are relative to DIR with forward slashes, such as ext/fonts/a.bin, whatever the
        // host's separator.
        const std::string name = fs::relative(path, dir).generic_string();
        // Tested before is_directory, which follows links, so a linked folder is refused rather
        // than stored as a folder.
        if (fs::is_symlink(path)) fail("the resources may not hold links: " + name);
        if (fs::is_directory(path)) {
            tar.add_folder(name);
        } else {
            tar.add_file(name, read_file(path.string()));
        }
    }
    return tar.finish();
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        // Called only after has_value was checked; it advances i past the value it returns.
        auto value = [&] { return std::string(argv[++i]); };
        if (arg == "--version" && has_value) {
            options.version = value();
        } else if (arg == "--target" && has_value) {
            // Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, e.g. 0x10 gives 16 and
            // 010 gives 8.
            options.target = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
        } else if (arg == "--name" && has_value) {
            options.name = value();
        } else if (arg == "--stage" && has_value) {
            options.stage_file = value();
        } else if (arg == "--image-code" && has_value) {
            options.image_code = value();
        } else if (arg == "--resources" && has_value) {
            options.resources = value();
        } else if (arg == "--manifest" && has_value) {
            const std::string setting = value();
            const size_t equals = setting.find('=');
            // The key must not be empty; the text after the first '=' is kept as raw JSON, so a
            // string needs its own quotes, e.g. update_name="Test".
            if (equals == std::string::npos || equals == 0) return false;
            options.manifest_overrides.emplace_back(setting.substr(0, equals),
                                                    setting.substr(equals + 1));
        } else if ((arg == "-w" || arg == "-l") && has_value) {
            (arg == "-w" ? options.window : options.lookahead) =
                static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (!arg.empty() && arg[0] != '-' && options.output.empty()) {
            options.output = arg;
        } else {
            return false;
        }
    }
    // Version and output are the only required settings.
    return !options.version.empty() && !options.output.empty();
}

// One report row: the name padded to 14 columns, the size and the CRC-32 as eight hexadecimal
// digits.
void print_part(const char* name, const Bytes& bytes) {
    std::printf("%-14s %9zu bytes  CRC-32 %08lX\n", name, bytes.size(),
                static_cast<unsigned long>(crc_of(bytes)));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // For example --version 2.1.0 gives the name "Tuvobox 2.1.0".
    if (options.name.empty()) options.name = "Tuvobox " + options.version;

    // The stage bytes are needed before the manifest, since their CRC-32 goes into
    // updater_stage_crc32.
    const Bytes stage =
        options.stage_file.empty() ? simulated_stage() : read_file(options.stage_file);
    const Bytes image = build_image(options);
    const Bytes resources =
        options.resources.empty() ? Bytes() : build_resources(options.resources);

    // Entries in a fixed order; --manifest settings replace them or come after them.
    std::vector<std::pair<std::string, std::string>> manifest = {
        {"version", "1"},
        {"target", std::to_string(options.target)},
        {"update_name", json_text(options.name)},
        {"updater_stage", json_text("stage.bin")},
        {"updater_stage_crc32", std::to_string(crc_of(stage))},
        {"updater_dfu", json_text("firmware.img")},
    };
    // updater_resources is listed only when --resources was given, matching the parts added to the
    // archive below.
    if (!options.resources.empty())
        manifest.emplace_back("updater_resources", json_text("resources.tar"));
    // A key already present keeps its place and gets the new value; an unknown key is appended, so
    // later overrides of the same key win.
    for (const auto& [key, value] : options.manifest_overrides) {
        auto found = std::find_if(manifest.begin(), manifest.end(),
                                  [&](const auto& entry) { return entry.first == key; });
        if (found != manifest.end()) {
            found->second = value;
        } else {
            manifest.emplace_back(key, value);
        }
    }
    std::string json = "{\n";
    // Values are already JSON text, quoted where needed, so only keys are quoted here; every entry
    // but the last ends in a comma.
    for (size_t i = 0; i < manifest.size(); ++i) {
        json += "  " + json_text(manifest[i].first) + ": " + manifest[i].second;
        json += i + 1 < manifest.size() ? ",\n" : "\n";
    }
    json += "}\n";
    const Bytes manifest_bytes(json.begin(), json.end());

    // update.json goes in first, then the parts in the order the manifest names them.
    TarWriter package;
    package.add_file("update.json", manifest_bytes);
    package.add_file("stage.bin", stage);
    package.add_file("firmware.img", image);
    if (!resources.empty()) package.add_file("resources.tar", resources);
    Bytes output = package.finish();
    // Only a .ths extension selects compression; any other name gets the plain tar, and -w and -l
    // are then unused.
    const bool compressed = fs::path(options.output).extension() == ".ths";
    if (compressed) {
        if (options.window < 4 || options.window > 15 || options.lookahead < 3 ||
            options.lookahead >= options.window) {
            fail("heatshrink wants a window of 4..15 bits and a look-ahead of 3..window-1 bits");
        }
        // encode_ths puts the HSDS header with these two sizes in front of the stream.
        output = heatshrink_tool::encode_ths(output, static_cast<uint8_t>(options.window),
                                             static_cast<uint8_t>(options.lookahead));
    }
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(output.data()),
              static_cast<std::streamsize>(output.size()));
    // Closing first makes errors that surface on flush show in the stream state checked next.
    out.close();
    if (!out) fail("cannot write " + options.output);

    // The report comes only after the package was written, since every failure before this exits
    // through fail.
    print_part("update.json", manifest_bytes);
    print_part("stage.bin", stage);
    print_part("firmware.img", image);
    if (!resources.empty()) print_part("resources.tar", resources);
    // The package line shows the bytes written, compressed or not.
    print_part(compressed ? "package (.ths)" : "package (tar)", output);
    std::printf("version %s, target %u\n", options.version.c_str(), options.target);
    return 0;
}
