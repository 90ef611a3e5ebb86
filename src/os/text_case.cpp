/*
 * Lower-cases valid UTF-8 through GLib and sends other bytes to base::ascii_lower, since
 * g_utf8_strdown expects valid input.
 */
#include "os/text_case.h"

#include <glib.h>

#include "base/unicode.h"

namespace os {

std::string lower_case(std::string_view text) {
  if (!base::is_valid_utf8(text)) return base::ascii_lower(text);
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string result(lowered);
  g_free(lowered);
  return result;
}

}  // namespace os
