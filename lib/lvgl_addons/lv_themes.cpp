// The style tables and the apply rules of both themes. The rules match exact classes: a class
// derived from a styled one gets nothing unless it is registered itself.
#include <array>

#include "gfx/bar.h"
#include "gfx/object.h"
#include "lvgl_addons/lv_fonts.h"
#include "lvgl_addons/lv_theme.h"
#include "tamo.h"

namespace {

using gfx::Align;
using gfx::color_hex;
using gfx::Object;
using gfx::Selector;
using gfx::Style;

// The full value used for every opacity here; 127 and 51 below are about a half and a fifth of it.
constexpr gfx::Opa kOpaque = 255;

// One slot per LvThemeClass value, null until lv_theme_register_class fills it.
std::array<const gfx::ObjectClass*, LvThemeClassCount> g_classes{};

// The registered kind of obj's class; LvThemeClassCount for an unknown class.
LvThemeClass kind_of(const Object* obj) {
    // A linear search by exact class pointer, so a subclass of a registered class matches nothing.
    const gfx::ObjectClass* cls = gfx::obj_get_class(obj);
    for (size_t kind = 0; kind < g_classes.size(); ++kind) {
        if (g_classes[kind] == cls) return static_cast<LvThemeClass>(kind);
    }
    return LvThemeClassCount;
}

my_theme_t* theme_of(gfx::Theme* theme) {
    // alloc_theme points user_data at the enclosing my_theme_t.
    return static_cast<my_theme_t*>(theme->user_data);
}

// The selector defaults to the main part with no state.
void add(Object* obj, const Style& style, Selector selector = gfx::kPartMain) {
    gfx::obj_add_style(obj, &style, selector);
}

// Sets the text opacity as well as the colour, so the style also makes text fully visible.
void set_text(Style& style, uint32_t rgb) {
    style.set_text_opa(kOpaque);
    style.set_text_color(color_hex(rgb));
}

// Opacity defaults to full.
void set_background(Style& style, uint32_t rgb, gfx::Opa opa = kOpaque) {
    style.set_bg_opa(opa);
    style.set_bg_color(color_hex(rgb));
}

// Order is left, right, top, bottom: set_pad(s, 3, 3, 2, 1) pads 3 on each side, 2 above and 1
// below.
void set_pad(Style& style, gfx::Coord left, gfx::Coord right, gfx::Coord top, gfx::Coord bottom) {
    style.set_pad_left(left);
    style.set_pad_right(right);
    style.set_pad_top(top);
    style.set_pad_bottom(bottom);
}

void set_align(Style& style, Align align, gfx::Coord x, gfx::Coord y) {
    style.set_align(align);
    style.set_x(x);
    style.set_y(y);
}

// ---- back display --------------------------------------------------------------------------

void init_back_styles(my_theme_styles_t& s, const gfx::Theme& base) {
    // Back display: black screen, gray normal text, white focused text and dark gray disabled
    // text.
    set_background(s.screen, 0x000000);
    set_text(s.normal, 0xAAAAAA);
    s.normal.set_text_font(base.font_normal);
    set_text(s.focused, 0xFFFFFF);
    set_text(s.disabled, 0x444444);
    // The focused look is black text on white, with images recoloured black to match.
    set_background(s.inverted, 0xFFFFFF);
    set_text(s.inverted, 0x000000);
    s.inverted.set_image_recolor(gfx::kColorBlack);
    // Hides background and text, but leaves images alone.
    s.transparent.set_bg_opa(0);
    s.transparent.set_text_opa(0);
    set_background(s.scrollbar, 0xFFFFFF);
    s.scrollbar.set_width(3);
    s.menu.set_pad_left(2);
    s.menu.set_pad_top(2);
    s.menu.set_pad_row(2);
    s.menu.set_pad_right(8);
    set_pad(s.menu_item, 3, 3, 2, 1);
    s.menu_item.set_radius(4);
    s.menu_item.set_flex_cross_place(gfx::FlexAlign::Center);
    s.menu_icon.set_margin_right(6);
    // Menu icons are recoloured to the same gray as normal text.
    s.menu_icon.set_image_recolor(color_hex(0xAAAAAA));
    s.menu_icon.set_image_recolor_opa(kOpaque);
    s.menu_arrow.set_pad_top(1);
    s.menu_arrow.set_pad_left(1);
    s.menu_arrow.set_text_font(base.font_small);
    // Submenu entries and variable items share one padding, column gap and radius.
    for (Style* item : {&s.submenu_item, &s.var_item}) {
        set_pad(*item, 3, 3, 2, 1);
        item->set_pad_column(3);
        item->set_radius(4);
    }
    s.submenu_cursor.set_width(0);
    s.submenu_cursor.set_margin_right(-3);
    // Its margins are var_item's padding negated (-3, -3, -2, -1), and apply_back adds var_item
    // before this style.
    s.var_item_editor.set_pad_column(4);
    s.var_item_editor.set_margin_left(-3);
    s.var_item_editor.set_margin_right(-3);
    s.var_item_editor.set_margin_top(-2);
    s.var_item_editor.set_margin_bottom(-1);
    set_background(s.timer_card, 0xFFFFFF);
    s.timer_card.set_pad_row(8);
    s.timer_card.set_pad_top(4);
    s.timer_card.set_pad_bottom(4);
    s.timer_card.set_translate_y(2);
    s.timer_card.set_radius(4);
    s.title_card.set_pad_column(6);
    s.title_card.set_text_font(&lv_font_ark_regular_20);
    s.title_card_label.set_translate_y(2);
    s.qr_code_card.set_radius(4);
    s.qr_code_card.set_pad_all(4);
    set_background(s.qr_code_card, 0xFFFFFF);
    s.slider_view.set_margin_right(4);
    s.slider_view.set_pad_row(6);
    s.slider_view.set_layout(gfx::Layout::Flex);
    // Children stack from bottom to top and are centred across.
    s.slider_view.set_flex_flow(gfx::FlexFlow::ColumnReverse);
    s.slider_view.set_flex_main_place(gfx::FlexAlign::Start);
    s.slider_view.set_flex_cross_place(gfx::FlexAlign::Center);
    s.slider_view_bar.set_margin_left(4);
    s.slider_view_bar.set_margin_right(4);
    s.slider_view_bar.set_margin_top(-2);
    s.slider_view_bar.set_radius(4);
    s.slider_view_bar.set_height(12);
    set_background(s.slider_view_bar, 0x444444);
    s.slider_view_text_container.set_pad_column(3);
    s.slider_view_text_container.set_text_font(base.font_normal);
    // A fifth of full background opacity; this style sets no background colour.
    s.progress_bar.set_bg_opa(51);
    s.progress_bar.set_radius(3);
    set_background(s.progress_bar_fill, 0xFFFFFF);
    s.progress_bar_fill.set_radius(3);
    // Icon 15 above centre, header 2 below and extra text 15 below, all centred horizontally.
    set_align(s.status_view_icon, Align::Center, 0, -15);
    set_align(s.status_view_header, Align::Center, 0, 2);
    s.status_view_header.set_text_color(gfx::kColorWhite);
    set_align(s.status_view_additional_text, Align::Center, 0, 15);
    s.status_view_additional_text.set_text_color(color_hex(0xAAAAAA));
}

// The styles whose name is the class's own.
const Style* same_name_style(const my_theme_styles_t& s, LvThemeClass kind) {
    // Fallback for the kinds that the apply functions do not handle in their own cases. Null means
    // nothing is added, which is also the result for LvThemeClassCount.
    switch (kind) {
        case LvThemeClassTimerCard:
            return &s.timer_card;
        case LvThemeClassTitleCard:
            return &s.title_card;
        case LvThemeClassTitleCardLabel:
            return &s.title_card_label;
        case LvThemeClassQrCodeCard:
            return &s.qr_code_card;
        case LvThemeClassSliderView:
            return &s.slider_view;
        case LvThemeClassSliderViewImage:
            return &s.slider_view_image;
        case LvThemeClassSliderViewBar:
            return &s.slider_view_bar;
        case LvThemeClassSliderViewTextContainer:
            return &s.slider_view_text_container;
        case LvThemeClassProgressBar:
            return &s.progress_bar;
        case LvThemeClassProgressBarFill:
            return &s.progress_bar_fill;
        case LvThemeClassStatusViewIcon:
            return &s.status_view_icon;
        case LvThemeClassStatusViewHeader:
            return &s.status_view_header;
        case LvThemeClassStatusViewAdditionalText:
            return &s.status_view_additional_text;
        default:
            return nullptr;
    }
}

void apply_back(gfx::Theme* theme, Object* obj) {
    const my_theme_styles_t& s = theme_of(theme)->styles;
    constexpr Selector kFocused = gfx::kStateFocused;
    // An object with no parent is a screen.
    if (!gfx::obj_get_parent(obj)) {
        add(obj, s.screen);
        add(obj, s.scrollbar, gfx::kPartScrollbar);
        return;
    }
    // The library's plain object and bar get fixed styles, checked before the registered kinds.
    if (gfx::obj_has_class(obj, gfx::obj_class)) {
        add(obj, s.normal);
        add(obj, s.scrollbar, gfx::kPartScrollbar);
        return;
    }
    if (gfx::obj_has_class(obj, gfx::bar_class)) {
        add(obj, s.normal);
        add(obj, s.focused, gfx::kPartIndicator);
        return;
    }
    // An unregistered class comes back as LvThemeClassCount and reaches the default case, which
    // adds nothing.
    const LvThemeClass kind = kind_of(obj);
    switch (kind) {
        case LvThemeClassWidget:
            add(obj, s.normal);
            add(obj, s.scrollbar, gfx::kPartScrollbar);
            break;
        case LvThemeClassLabelModule:
            add(obj, s.focused);
            add(obj, s.scrollbar, gfx::kPartScrollbar);
            break;
        case LvThemeClassMenu:
        case LvThemeClassSubmenu:
        case LvThemeClassVarItemList:
            add(obj, s.menu);
            add(obj, s.scrollbar, gfx::kPartScrollbar);
            break;
        case LvThemeClassMenuItem:
            add(obj, s.normal);
            // Inverted only in the focused state, so the selected entry shows as white with black
            // text.
            add(obj, s.inverted, kFocused);
            add(obj, s.menu_item);
            break;
        case LvThemeClassMenuIcon:
            add(obj, s.menu_icon);
            add(obj, s.inverted, kFocused);
            break;
        case LvThemeClassMenuSublabel:
            add(obj, s.transparent);
            add(obj, s.inverted, kFocused);
            break;
        case LvThemeClassMenuArrow:
            add(obj, s.menu_arrow);
            add(obj, s.transparent);
            add(obj, s.inverted, kFocused);
            break;
        case LvThemeClassSubmenuItem:
            add(obj, s.normal);
            add(obj, s.inverted, kFocused);
            add(obj, s.submenu_item);
            break;
        case LvThemeClassSubmenuCursor:
        case LvThemeClassVarItemCursor:
            add(obj, s.submenu_cursor);
            break;
        case LvThemeClassVarItem:
            add(obj, s.normal);
            add(obj, s.inverted, kFocused);
            add(obj, s.var_item);
            break;
        case LvThemeClassVarItemEditor:
            add(obj, s.var_item);
            add(obj, s.var_item_editor);
            // The editor inverts while it is being edited, not while it is focused.
            add(obj, s.inverted, gfx::kStateEdited);
            break;
        case LvThemeClassVarItemArrow:
            // Normal text colour only while disabled; the arrow style is added both without a
            // state and for the disabled state.
            add(obj, s.normal, gfx::kStateDisabled);
            add(obj, s.menu_arrow);
            add(obj, s.menu_arrow, gfx::kStateDisabled);
            break;
        case LvThemeClassSliderViewArrowLabel:
            add(obj, s.disabled, gfx::kStateDisabled);
            break;
        case LvThemeClassStatusView:
            add(obj, s.normal);
            break;
        default:
            // TimerLabel and AnimatedTitleCard also end here and get nothing on the back display,
            // because same_name_style has no entry for them.
            if (const Style* style = same_name_style(s, kind)) add(obj, *style);
            break;
    }
}

// ---- front display -------------------------------------------------------------------------

void init_front_styles(my_theme_styles_t& s, const gfx::Theme& base) {
    // Front display: dim 0x666666 text for ordinary entries, white for focused ones.
    set_background(s.screen, 0x000000);
    set_text(s.normal, 0x666666);
    s.normal.set_text_font(base.font_normal);
    set_text(s.focused, 0xFFFFFF);
    // Disabled is half opacity for text and images rather than a colour.
    s.disabled.set_text_opa(127);
    s.disabled.set_image_opa(127);
    s.transparent.set_bg_opa(0);
    s.transparent.set_text_opa(0);
    // Unlike the back theme, this also hides images.
    s.transparent.set_image_opa(0);
    set_background(s.scrollbar, 0xFFFFFF);
    // Width 0, where the back theme uses 3.
    s.scrollbar.set_width(0);
    s.menu_item.set_pad_all(0);
    s.menu_icon.set_image_opa(kOpaque);
    s.menu_sublabel.set_max_width(26);
    s.menu_arrow.set_pad_left(1);
    s.submenu.set_pad_row(1);
    s.submenu_cursor.set_pad_left(2);
    s.submenu_cursor.set_pad_right(1);
    s.var_item_editor.set_pad_column(2);
    s.timer_label.set_pad_row(1);
    s.timer_label.set_text_color(gfx::kColorWhite);
    // A 2-pixel right margin that only menu icons use.
    s.margin_right.set_margin_right(2);
    s.title_card.set_pad_column(2);
    s.title_card.set_text_font(&lv_font_ark_regular_10);
    s.slider_view.set_pad_all(1);
    set_align(s.slider_view_image, Align::LeftMid, 0, 0);
    s.slider_view_image.set_translate_x(1);
    s.slider_view_image.set_translate_y(-1);
    s.slider_view_text_container.set_pad_column(3);
    set_align(s.slider_view_text_container, Align::RightMid, 0, 0);
    s.slider_view_text_container.set_translate_x(-1);
    s.slider_view_text_container.set_text_font(&lv_font_ark_regular_10);
    set_background(s.progress_bar, 0x333333);
    // The fill runs horizontally from 0x104224 to 0x16A34A.
    set_background(s.progress_bar_fill, 0x104224);
    s.progress_bar_fill.set_bg_grad_color(color_hex(0x16A34A));
    s.progress_bar_fill.set_bg_grad_dir(gfx::GradDir::Horizontal);
    set_align(s.status_view_icon, Align::LeftMid, 0, 0);
    // Header and extra text both sit 10 to the right of the left middle, and the icon sits at the
    // left middle itself.
    set_align(s.status_view_header, Align::LeftMid, 10, 0);
    s.status_view_header.set_text_color(gfx::kColorWhite);
    set_align(s.status_view_additional_text, Align::LeftMid, 10, 0);
    s.status_view_additional_text.set_text_color(color_hex(0x666666));
}

void apply_front(gfx::Theme* theme, Object* obj) {
    const my_theme_styles_t& s = theme_of(theme)->styles;
    constexpr Selector kFocused = gfx::kStateFocused;
    if (!gfx::obj_get_parent(obj)) {
        add(obj, s.screen);
        add(obj, s.scrollbar, gfx::kPartScrollbar);
        return;
    }
    if (gfx::obj_has_class(obj, gfx::obj_class)) {
        add(obj, s.normal);
        add(obj, s.scrollbar, gfx::kPartScrollbar);
        return;
    }
    if (gfx::obj_has_class(obj, gfx::bar_class)) {
        add(obj, s.normal);
        add(obj, s.focused, gfx::kPartIndicator);
        return;
    }
    const LvThemeClass kind = kind_of(obj);
    switch (kind) {
        case LvThemeClassWidget:
        case LvThemeClassStatusView:
            add(obj, s.normal);
            break;
        case LvThemeClassLabelModule:
            add(obj, s.focused);
            break;
        case LvThemeClassMenu:
            // A menu gets only centred scroll snapping and no style.
            gfx::obj_set_scroll_snap_y(obj, gfx::ScrollSnap::Center);
            break;
        case LvThemeClassMenuItem:
            add(obj, s.normal);
            add(obj, s.menu_item);
            add(obj, s.focused, kFocused);
            break;
        case LvThemeClassMenuIcon:
            // Full image opacity is tied to the focused state, while transparent is added with no
            // state.
            add(obj, s.menu_icon, kFocused);
            add(obj, s.transparent);
            add(obj, s.margin_right);
            add(obj, s.margin_right, kFocused);
            break;
        case LvThemeClassMenuSublabel:
            add(obj, s.menu_sublabel);
            add(obj, s.transparent);
            add(obj, s.focused, kFocused);
            break;
        case LvThemeClassMenuArrow:
            add(obj, s.menu_arrow);
            add(obj, s.transparent);
            add(obj, s.focused, kFocused);
            break;
        case LvThemeClassSubmenu:
            gfx::obj_set_scroll_snap_y(obj, gfx::ScrollSnap::Center);
            add(obj, s.normal);
            add(obj, s.submenu);
            add(obj, s.scrollbar, gfx::kPartScrollbar);
            break;
        case LvThemeClassSubmenuItem:
            // Only the focused look is added here; the submenu object itself carries normal.
            add(obj, s.focused, kFocused);
            break;
        case LvThemeClassSubmenuCursor:
            add(obj, s.transparent);
            add(obj, s.focused, kFocused);
            add(obj, s.submenu_cursor);
            break;
        case LvThemeClassVarItemList:
            gfx::obj_set_scroll_snap_y(obj, gfx::ScrollSnap::Center);
            add(obj, s.normal);
            add(obj, s.scrollbar, gfx::kPartScrollbar);
            break;
        case LvThemeClassVarItem:
            add(obj, s.normal);
            add(obj, s.focused, kFocused);
            break;
        case LvThemeClassVarItemEditor:
            add(obj, s.normal);
            add(obj, s.focused, gfx::kStateEdited);
            add(obj, s.var_item_editor);
            break;
        case LvThemeClassVarItemCursor:
            add(obj, s.transparent);
            // Normal text while edited and focused text while focused, on top of a transparent
            // base.
            add(obj, s.normal, gfx::kStateEdited);
            add(obj, s.focused, kFocused);
            add(obj, s.submenu_cursor);
            break;
        case LvThemeClassVarItemArrow:
            add(obj, s.normal, gfx::kStateDisabled);
            break;
        case LvThemeClassTimerLabel:
            add(obj, s.timer_label);
            break;
        case LvThemeClassTitleCard:
        case LvThemeClassAnimatedTitleCard:
            add(obj, s.title_card);
            break;
        case LvThemeClassSliderViewArrowLabel:
            add(obj, s.disabled, gfx::kStateDisabled);
            break;
        case LvThemeClassTimerCard:
        case LvThemeClassTitleCardLabel:
        case LvThemeClassQrCodeCard:
        case LvThemeClassSliderViewBar:
            break;  // the back display's cards; nothing on the front
        default:
            if (const Style* style = same_name_style(s, kind)) add(obj, *style);
            break;
    }
}

gfx::Theme* alloc_theme(gfx::Display* display, void (*apply)(gfx::Theme*, Object*),
                        const gfx::Font& small, const gfx::Font& normal, const gfx::Font& large,
                        void (*init_styles)(my_theme_styles_t&, const gfx::Theme&)) {
    tamo_check(display);
    // Value-initialised, so the styles an init function does not touch stay empty.
    auto* theme = new my_theme_t{};
    theme->base.apply = apply;
    theme->base.display = display;
    theme->base.font_small = &small;
    theme->base.font_normal = &normal;
    theme->base.font_large = &large;
    // Lets the apply function reach the styles through theme_of.
    theme->base.user_data = theme;
    // Runs after the fonts are set, because both init functions read base.font_normal.
    init_styles(theme->styles, theme->base);
    // Returns the base member of the theme; nothing here frees the theme.
    return &theme->base;
}

}  // namespace

void lv_theme_register_class(const gfx::ObjectClass* cls, LvThemeClass kind) {
    // Rejects null, an out-of-range kind and a kind that is already taken.
    tamo_check(cls && kind < LvThemeClassCount && !g_classes[kind]);
    for (const gfx::ObjectClass* known : g_classes)
        tamo_check(known != cls);
    g_classes[kind] = cls;
}

gfx::Theme* lv_theme_back_alloc(gfx::Display* display) {
    // Back fonts: small is tiny5_8, and normal and large are both ark_regular_10.
    return alloc_theme(display, apply_back, lv_font_tiny5_8, lv_font_ark_regular_10,
                       lv_font_ark_regular_10, init_back_styles);
}

gfx::Theme* lv_theme_front_alloc(gfx::Display* display) {
    // Front fonts: small is tiny_6, normal is tiny5_8 and large is ark_numerals_regular_10.
    return alloc_theme(display, apply_front, lv_font_tiny_6, lv_font_tiny5_8,
                       lv_font_ark_numerals_regular_10, init_front_styles);
}
