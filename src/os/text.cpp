/*
 * Lower-cases through GLib, validating first because g_utf8_strdown expects UTF-8, and copies the
 * result before freeing GLib's buffer.
 */
#include "os/text.h"

#include <glib.h>

namespace os {

std::string lower_case(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result(lowered);
  g_free(lowered);
  return result;
}

}  // namespace os
