// fontconv: builds the graphics library's 1-bit bitmap fonts from X11 PCF bitmap fonts (read
// with FreeType) and hand-drawn glyph files, as described by a manifest, and writes them as one
// C++ source file of constant tables.
//
//   fontconv <manifest> <pcf font folder> <output .cpp>
//
// Manifest lines (blank lines and '#' comments are ignored):
//   font <name> <line height> <base line>   starts a font; the symbol is gfx::font_<name>
//   chars <cp>[-<cp>] ...                   code points (hexadecimal 0x.. or decimal)
//   glyphs <file>                           a glyph file, relative to the manifest
//   pcf <file> [shift <n>] [index-offset <n>]
//                                           a PCF font in the font folder; shift moves its glyphs
//                                           up by n pixels; index-offset maps a code point to the
//                                           glyph index cp + n (fonts without character map)
// Sources are tried in the order given; the first with the glyph wins. A code point that no
// source has, or a glyph that does not fit inside the line box, fails the run.
//
// Glyph file: "glyph <cp> adv <n>" followed by exactly <line height> rows of '#' (ink) and '.'
// drawn over the whole line box, top row first.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Glyph {
    int adv = 0;
    // Ink rows top to bottom; y_top is the row index of rows[0] inside the line box.
    std::vector<std::string> rows;
    int x_left = 0;  // pen-relative column of rows[i][0]
    int y_top = 0;
};

struct PcfSource {
    std::string file;
    int shift = 0;
    std::optional<int> index_offset;
};

struct GlyphFile {
    std::map<uint32_t, Glyph> glyphs;
};

struct Source {
    std::optional<PcfSource> pcf;
    std::optional<GlyphFile> file;
};

struct FontSpec {
    std::string name;
    int line_height = 0;
    int base_line = 0;
    std::vector<uint32_t> chars;
    std::vector<Source> sources;
};

[[noreturn]] void fail(const std::string& msg) {
    std::cerr << "fontconv: " << msg << "\n";
    std::exit(1);
}

uint32_t parse_cp(const std::string& s) {
    return static_cast<uint32_t>(std::stoul(s, nullptr, 0));
}

GlyphFile read_glyph_file(const std::string& path, int line_height) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    GlyphFile gf;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string word, cp_text, adv_word;
        int adv = 0;
        ls >> word >> cp_text >> adv_word >> adv;
        if (word != "glyph" || adv_word != "adv")
            fail(path + ": expected 'glyph <cp> adv <n>': " + line);
        Glyph g;
        g.adv = adv;
        for (int r = 0; r < line_height; ++r) {
            if (!std::getline(in, line)) fail(path + ": glyph " + cp_text + " cut short");
            if (line.find_first_not_of("#.") != std::string::npos)
                fail(path + ": bad row: " + line);
            g.rows.push_back(line);
        }
        gf.glyphs[parse_cp(cp_text)] = g;
    }
    return gf;
}

std::vector<FontSpec> read_manifest(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail("cannot read " + path);
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    std::vector<FontSpec> fonts;
    std::string line;
    while (std::getline(in, line)) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string word;
        if (!(ls >> word)) continue;
        if (word == "font") {
            FontSpec f;
            ls >> f.name >> f.line_height >> f.base_line;
            if (f.name.empty() || f.line_height <= 0) fail("bad font line: " + line);
            fonts.push_back(f);
            continue;
        }
        if (fonts.empty()) fail("'" + word + "' before any font");
        FontSpec& f = fonts.back();
        if (word == "chars") {
            std::string range;
            while (ls >> range) {
                const auto dash = range.find('-', 1);
                const uint32_t first = parse_cp(range.substr(0, dash));
                const uint32_t last =
                    dash == std::string::npos ? first : parse_cp(range.substr(dash + 1));
                for (uint32_t cp = first; cp <= last; ++cp)
                    f.chars.push_back(cp);
            }
        } else if (word == "glyphs") {
            std::string file;
            ls >> file;
            f.sources.push_back(Source{std::nullopt, read_glyph_file(dir + file, f.line_height)});
        } else if (word == "pcf") {
            PcfSource p;
            ls >> p.file;
            std::string opt;
            while (ls >> opt) {
                int v = 0;
                ls >> v;
                if (opt == "shift") {
                    p.shift = v;
                } else if (opt == "index-offset") {
                    p.index_offset = v;
                } else {
                    fail("unknown pcf option " + opt);
                }
            }
            f.sources.push_back(Source{p, std::nullopt});
        } else {
            fail("unknown manifest word " + word);
        }
    }
    return fonts;
}

class PcfReader {
  public:
    PcfReader() {
        if (FT_Init_FreeType(&lib_) != 0) fail("FreeType init failed");
    }
    ~PcfReader() {
        for (auto& [name, face] : faces_)
            FT_Done_Face(face);
        FT_Done_FreeType(lib_);
    }

    // The glyph of cp in line-box coordinates, if the font has it.
    std::optional<Glyph> glyph(const std::string& folder, const PcfSource& src, uint32_t cp,
                               const FontSpec& font_def) {
        FT_Face face = open(folder + "/" + src.file);
        const FT_UInt index = src.index_offset
                                  ? static_cast<FT_UInt>(static_cast<int>(cp) + *src.index_offset)
                                  : FT_Get_Char_Index(face, cp);
        if (index == 0 || index >= static_cast<FT_UInt>(face->num_glyphs)) return std::nullopt;
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0)
            return std::nullopt;
        const FT_GlyphSlot slot = face->glyph;
        Glyph g;
        g.adv = static_cast<int>(slot->advance.x >> 6);
        g.x_left = slot->bitmap_left;
        // Row 0's top edge lies bitmap_top (+ shift) above the base line, which lies
        // line_height - base_line rows below the line's top.
        g.y_top = font_def.line_height - font_def.base_line - (slot->bitmap_top + src.shift);
        for (unsigned r = 0; r < slot->bitmap.rows; ++r) {
            std::string row;
            for (unsigned c = 0; c < slot->bitmap.width; ++c) {
                const bool ink =
                    (slot->bitmap.buffer[r * static_cast<unsigned>(slot->bitmap.pitch) + c / 8] >>
                     (7 - c % 8)) &
                    1;
                row += ink ? '#' : '.';
            }
            g.rows.push_back(row);
        }
        return g;
    }

  private:
    FT_Face open(const std::string& path) {
        auto it = faces_.find(path);
        if (it != faces_.end()) return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(lib_, path.c_str(), 0, &face) != 0) fail("cannot open font " + path);
        if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0)
            fail("not a bitmap font: " + path);
        faces_[path] = face;
        return face;
    }

    FT_Library lib_ = nullptr;
    std::map<std::string, FT_Face> faces_;
};

struct Packed {
    int box_w = 0, box_h = 0, ofs_x = 0, ofs_y = 0, adv = 0;
    std::vector<uint8_t> bits;
};

// Trims a glyph to its ink and packs it; checks that it lies inside the line box.
Packed pack(const Glyph& g, const FontSpec& font_def, uint32_t cp) {
    int top = -1, bottom = -1, left = 1 << 20, right = -1;
    for (int r = 0; r < static_cast<int>(g.rows.size()); ++r) {
        const std::string& row = g.rows[static_cast<size_t>(r)];
        const auto first = row.find('#');
        if (first == std::string::npos) continue;
        if (top < 0) top = r;
        bottom = r;
        left = std::min(left, static_cast<int>(first));
        right = std::max(right, static_cast<int>(row.rfind('#')));
    }
    Packed p;
    p.adv = g.adv;
    if (top < 0) return p;
    if (g.y_top + top < 0 || g.y_top + bottom >= font_def.line_height) {
        char buf[128];
        std::snprintf(buf, sizeof(buf), "font %s: glyph U+%04X leaves the line box",
                      font_def.name.c_str(), cp);
        fail(buf);
    }
    p.box_w = right - left + 1;
    p.box_h = bottom - top + 1;
    p.ofs_x = g.x_left + left;
    // Distance of the box's bottom edge above the base line.
    p.ofs_y = (font_def.line_height - font_def.base_line) - (g.y_top + bottom + 1);
    int bit = 0;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c, ++bit) {
            if (bit % 8 == 0) p.bits.push_back(0);
            const std::string& row = g.rows[static_cast<size_t>(r)];
            if (c < static_cast<int>(row.size()) && row[static_cast<size_t>(c)] == '#') {
                p.bits.back() |= static_cast<uint8_t>(0x80 >> (bit % 8));
            }
        }
    }
    return p;
}

std::string camel(const std::string& name) {
    std::string out;
    bool up = true;
    for (char c : name) {
        if (c == '_') {
            up = true;
        } else {
            out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            up = false;
        }
    }
    return out;
}

void write_font(std::ostream& out, const FontSpec& font_def, const std::string& folder,
                PcfReader& pcf) {
    std::vector<uint32_t> chars = font_def.chars;
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    std::vector<Packed> glyphs;
    for (uint32_t cp : chars) {
        std::optional<Glyph> g;
        for (const Source& s : font_def.sources) {
            if (s.file) {
                auto it = s.file->glyphs.find(cp);
                if (it != s.file->glyphs.end()) {
                    g = it->second;
                    g->y_top = 0;
                }
            } else {
                g = pcf.glyph(folder, *s.pcf, cp, font_def);
            }
            if (g) break;
        }
        if (!g) {
            char buf[96];
            std::snprintf(buf, sizeof(buf), "font %s: no source has U+%04X", font_def.name.c_str(),
                          cp);
            fail(buf);
        }
        glyphs.push_back(pack(*g, font_def, cp));
    }
    const std::string id = camel(font_def.name);
    out << "namespace {\n\nconstexpr uint8_t k" << id << "Bitmap[] = {";
    size_t index = 0;
    std::vector<size_t> offsets;
    for (const Packed& p : glyphs) {
        offsets.push_back(index);
        for (uint8_t b : p.bits) {
            out << (index % 16 == 0 ? "\n    " : " ");
            char buf[8];
            std::snprintf(buf, sizeof(buf), "0x%02X,", b);
            out << buf;
            ++index;
        }
    }
    if (index == 0) out << "0";
    out << "\n};\n\nconstexpr GlyphDsc k" << id << "Glyphs[] = {\n";
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const Packed& p = glyphs[i];
        char buf[160];
        std::snprintf(buf, sizeof(buf), "    {%zu, %d, %d, %d, %d, %d},  // U+%04X\n", offsets[i],
                      p.adv, p.box_w, p.box_h, p.ofs_x, p.ofs_y, chars[i]);
        out << buf;
    }
    out << "};\n\nconstexpr CmapRange k" << id << "Cmap[] = {\n";
    for (size_t i = 0; i < chars.size();) {
        size_t j = i + 1;
        while (j < chars.size() && chars[j] == chars[j - 1] + 1)
            ++j;
        char buf[96];
        std::snprintf(buf, sizeof(buf), "    {0x%04X, %zu, %zu},\n", chars[i], j - i, i);
        out << buf;
        i = j;
    }
    out << "};\n\n}  // namespace\n\nconst Font font_" << font_def.name << " = {\n"
        << "    .name = \"" << font_def.name << "\",\n"
        << "    .line_height = " << font_def.line_height << ",\n"
        << "    .base_line = " << font_def.base_line << ",\n"
        << "    .cmap = k" << id << "Cmap,\n"
        << "    .glyphs = k" << id << "Glyphs,\n"
        << "    .bitmap = k" << id << "Bitmap,\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: fontconv <manifest> <pcf font folder> <output.cpp>\n";
        return 2;
    }
    const auto fonts = read_manifest(argv[1]);
    PcfReader pcf;
    std::ostringstream out;
    out << "// Generated by tools/fontconv from tools/fontconv/fonts.txt; do not edit.\n"
        << "// Glyphs from the public-domain misc-fixed and micro X11 bitmap fonts and hand-drawn "
           "glyph\n"
        << "// files.\n"
        << "// clang-format off\n"
        << "#include \"gfx/font.h\"\n\nnamespace gfx {\n\n";
    for (const auto& f : fonts)
        write_font(out, f, argv[2], pcf);
    out << "}  // namespace gfx\n";
    std::ofstream file(argv[3]);
    file << out.str();
    if (!file) fail(std::string("cannot write ") + argv[3]);
    return 0;
}
