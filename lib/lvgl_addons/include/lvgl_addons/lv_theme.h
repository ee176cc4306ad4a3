// The two themes: the back display's (gray OLED: light text on black, inverted focus) and the
// front display's (LED matrix: dim text, only the focused entry fully lit, everything around it
// transparent). A theme styles each object as it is created, by its exact class: a screen, the
// library's plain object and bar, and the view modules' classes, which each module registers once
// (lv_theme_register_class) so that the themes know them without depending on the modules.
//
// Thread context: under the library lock (gui_lock or inside library callbacks).
#pragma once

#include <cstdint>

#include "gfx/display.h"
#include "gfx/style.h"
#include "gfx/theme.h"

// The view modules' classes the themes style.
typedef enum : uint8_t {
    LvThemeClassWidget = 0,  // the widget base class
    LvThemeClassStatusView,
    LvThemeClassLabelModule,
    LvThemeClassMenu,
    LvThemeClassMenuItem,
    LvThemeClassMenuIcon,
    LvThemeClassMenuSublabel,
    LvThemeClassMenuArrow,
    LvThemeClassSubmenu,
    LvThemeClassSubmenuItem,
    LvThemeClassSubmenuCursor,
    LvThemeClassVarItemList,
    LvThemeClassVarItem,
    LvThemeClassVarItemEditor,
    LvThemeClassVarItemCursor,
    LvThemeClassVarItemArrow,
    LvThemeClassTimerLabel,
    LvThemeClassTimerCard,
    LvThemeClassTitleCard,
    LvThemeClassAnimatedTitleCard,
    LvThemeClassTitleCardLabel,
    LvThemeClassQrCodeCard,
    LvThemeClassSliderView,
    LvThemeClassSliderViewImage,
    LvThemeClassSliderViewBar,
    LvThemeClassSliderViewTextContainer,
    LvThemeClassSliderViewArrowLabel,
    LvThemeClassProgressBar,
    LvThemeClassProgressBarFill,
    LvThemeClassStatusViewIcon,
    LvThemeClassStatusViewHeader,
    LvThemeClassStatusViewAdditionalText,
    LvThemeClassCount,
} LvThemeClass;

// The styles of a theme; each theme fills the ones its table names and leaves the others empty.
typedef struct {
    gfx::Style screen, normal, focused, disabled, inverted, transparent, scrollbar;
    gfx::Style menu, menu_item, menu_icon, menu_sublabel, menu_arrow;
    gfx::Style submenu, submenu_item, submenu_cursor, var_item, var_item_editor;
    gfx::Style timer_card, timer_label, margin_right, title_card, title_card_label, qr_code_card;
    gfx::Style slider_view, slider_view_image, slider_view_bar, slider_view_text_container;
    gfx::Style progress_bar, progress_bar_fill;
    gfx::Style status_view_icon, status_view_header, status_view_additional_text;
} my_theme_styles_t;

typedef struct {
    gfx::Theme base;  // what the library sees; its user data points back here
    my_theme_styles_t styles;
} my_theme_t;

// Tells the themes which view module `cls` is. A class registered twice, or two classes for one
// kind, is misuse.
void lv_theme_register_class(const gfx::ObjectClass* cls, LvThemeClass kind);

// A theme for `display`, owned by the caller for the display's life; pass it to
// gfx::display_set_theme.
gfx::Theme* lv_theme_back_alloc(gfx::Display* display);
gfx::Theme* lv_theme_front_alloc(gfx::Display* display);
