// The board view's page: one HTML file with its style and script, built into the program from
// page/board_view.html.
#pragma once

#include <string_view>

namespace boardview {

extern const std::string_view kPage;

}  // namespace boardview
