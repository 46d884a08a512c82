// GTK 3, opened at run time: the setup program must start (and say what is missing) also where the
// toolkit or the manager's other libraries are absent. Include this from .cpp files only.
#pragma once

#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS  // the cast macros become plain casts that call nothing
#endif
#include <gtk/gtk.h>

// Every toolkit function the setup program calls; each is looked up once in the loaded library.
// clang-format off
#define QUORVANE_GTK_FUNCTIONS(X) \
  X(gtk_init_check) \
  X(gtk_main) \
  X(gtk_main_quit) \
  X(gtk_events_pending) \
  X(gtk_main_iteration_do) \
  X(g_idle_add) \
  X(g_free) \
  X(g_object_set) \
  X(g_object_unref) \
  X(g_signal_connect_data) \
  X(gtk_settings_get_default) \
  X(gdk_screen_get_default) \
  X(gtk_css_provider_new) \
  X(gtk_css_provider_load_from_data) \
  X(gtk_style_context_add_provider_for_screen) \
  X(gtk_widget_get_style_context) \
  X(gtk_style_context_add_class) \
  X(gtk_widget_set_name) \
  X(gtk_window_new) \
  X(gtk_window_set_title) \
  X(gtk_window_set_resizable) \
  X(gtk_window_set_position) \
  X(gtk_window_set_keep_above) \
  X(gtk_window_set_transient_for) \
  X(gtk_window_set_icon) \
  X(gtk_window_set_default) \
  X(gtk_window_present) \
  X(gtk_widget_destroy) \
  X(gtk_widget_show_all) \
  X(gtk_widget_show) \
  X(gtk_widget_hide) \
  X(gtk_widget_set_size_request) \
  X(gtk_widget_set_sensitive) \
  X(gtk_widget_is_sensitive) \
  X(gtk_widget_grab_focus) \
  X(gtk_widget_queue_draw) \
  X(gtk_widget_set_can_default) \
  X(gtk_widget_has_visible_focus) \
  X(gtk_widget_get_allocated_width) \
  X(gtk_widget_get_allocated_height) \
  X(gtk_widget_create_pango_layout) \
  X(gtk_container_add) \
  X(gtk_fixed_new) \
  X(gtk_fixed_put) \
  X(gtk_label_new) \
  X(gtk_label_set_text) \
  X(gtk_label_get_text) \
  X(gtk_label_set_xalign) \
  X(gtk_label_set_yalign) \
  X(gtk_label_set_line_wrap) \
  X(gtk_label_set_ellipsize) \
  X(gtk_label_set_max_width_chars) \
  X(gtk_entry_new) \
  X(gtk_entry_set_text) \
  X(gtk_entry_get_text) \
  X(gtk_entry_set_activates_default) \
  X(gtk_button_new_with_label) \
  X(gtk_button_get_label) \
  X(gtk_check_button_new_with_label) \
  X(gtk_toggle_button_get_active) \
  X(gtk_toggle_button_set_active) \
  X(gtk_progress_bar_new) \
  X(gtk_progress_bar_set_fraction) \
  X(gtk_drawing_area_new) \
  X(gtk_message_dialog_new) \
  X(gtk_dialog_add_button) \
  X(gtk_dialog_set_default_response) \
  X(gtk_dialog_run) \
  X(gtk_file_chooser_dialog_new) \
  X(gtk_file_chooser_get_filename) \
  X(gtk_file_chooser_set_current_folder) \
  X(gdk_pixbuf_get_from_surface) \
  X(pango_layout_get_pixel_size) \
  X(pango_layout_set_text) \
  X(pango_cairo_show_layout) \
  X(cairo_image_surface_create) \
  X(cairo_create) \
  X(cairo_destroy) \
  X(cairo_surface_destroy) \
  X(cairo_new_sub_path) \
  X(cairo_arc) \
  X(cairo_close_path) \
  X(cairo_set_source_rgb) \
  X(cairo_set_source) \
  X(cairo_fill) \
  X(cairo_fill_preserve) \
  X(cairo_stroke) \
  X(cairo_set_line_width) \
  X(cairo_move_to) \
  X(cairo_line_to) \
  X(cairo_save) \
  X(cairo_restore) \
  X(cairo_clip) \
  X(cairo_scale) \
  X(cairo_pattern_create_linear) \
  X(cairo_pattern_add_color_stop_rgb) \
  X(cairo_pattern_destroy) \
  X(cairo_set_line_cap) \
  X(cairo_set_line_join)
// clang-format on

namespace quorvane::setup {

struct GtkApi {
#define QUORVANE_GTK_MEMBER(name) decltype(&::name) name = nullptr;
  QUORVANE_GTK_FUNCTIONS(QUORVANE_GTK_MEMBER)
#undef QUORVANE_GTK_MEMBER
};

// The toolkit's functions, or null when GTK 3 cannot be loaded (each call loads at most once).
const GtkApi* Gtk();

// Connects a handler (g_signal_connect through the loaded library).
template <typename Fn>
void Connect(gpointer instance, const char* signal, Fn* handler, gpointer data) {
  Gtk()->g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr, GConnectFlags(0));
}

}  // namespace quorvane::setup
