#pragma once
/// A secret held in memory: a password, a secret key, a token, or the saved record that holds them. Its bytes
/// are overwritten with zeros when it is destroyed, replaced or moved from, so no copy of ours outlives its
/// use. It has no output operator and is never logged.

#include <string>
#include <string_view>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"

namespace secrets {

/// Overwrites every byte `text` owns (its capacity, not only its size) with zeros and empties it.
void wipe(std::string& text);

class SecretText {
 public:
  SecretText() = default;
  /// Takes the text over and wipes what the moved-from string kept.
  explicit SecretText(std::string&& text) : text_(std::move(text)) { wipe(text); }
  explicit SecretText(std::string_view text) : text_(text) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe(text_);
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  ~SecretText() { wipe(text_); }

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const SecretText& a, const SecretText& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

/// A JSON string, read and written like any text.
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, SecretText& out);
void write_json_value(base::JsonWriter& out, const SecretText& secret);

}  // namespace secrets
