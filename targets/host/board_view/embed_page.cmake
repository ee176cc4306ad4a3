# Writes the page at INPUT into OUTPUT as the C++ string boardview::kPage, byte for byte (as hex,
# so that no character of the page can end the literal early).
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR length "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
     "// Generated from page/board_view.html by embed_page.cmake.\n"
     "#include \"page.h\"\n\n"
     "namespace boardview {\n"
     "namespace {\n"
     "constexpr unsigned char kBytes[] = {\n    ${bytes}0};\n"
     "}  // namespace\n"
     "const std::string_view kPage(reinterpret_cast<const char*>(kBytes), ${length});\n"
     "}  // namespace boardview\n")
