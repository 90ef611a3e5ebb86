#pragma once
/// The searches read Unicode properties and case mappings by the names they use; they live with the other
/// Unicode text functions (base/unicode.h).

#include "base/unicode.h"

namespace search {

using base::decode_text;
using base::is_alphanumeric;
using base::is_lowercase;
using base::is_uppercase;
using base::lower_mapping;
using base::lower_text;
using base::next_char;
using base::upper_mapping;

}  // namespace search
