/*
 * Checks the journal's text form: every stage survives writing and reading, and malformed or
 * implausible text is refused as invalid input. The refusal cases are mostly a valid journal with
 * one field replaced, so each of those tests a single rule.
 */
#include "batch/journal.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/matchers.h"

namespace batch {
namespace {

using testing_support::FailsWith;

// The inode is the largest 64-bit value, which a double could not hold exactly, so a reader that
// went through floating point would fail the round trip.
Journal sample() {
  return Journal{JournalStage::forward,
                 {JournalEntry{"/home/u/photos", 2049, 77, "a.jpg", ".plovik-rename-12-34-5", "b.jpg", 2049,
                               18446744073709551615ull}}};
}

TEST(JournalTest, ReadsBackWhatItWrites) {
  for (JournalStage stage : {JournalStage::aside, JournalStage::forward, JournalStage::back}) {
    Journal journal = sample();
    journal.stage = stage;
    EXPECT_EQ(read_journal(journal_text(journal)), journal);
  }
}

TEST(JournalTest, RefusesWhatItWouldNotWrite) {
  // Replaces the raw JSON value after the key, up to the next comma or closing brace. This works
  // because no value in the sample contains either; the replacement must bring its own quotes if
  // it is a string.
  auto with_entry = [](const std::string& field, const std::string& value) {
    Journal journal = sample();
    std::string text = journal_text(journal);
    const std::string key = "\"" + field + "\":";
    const std::size_t start = text.find(key) + key.size();
    const std::size_t end = text.find_first_of(",}", start);
    return text.replace(start, end - start, value);
  };
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", "{\"stage\": \"aside\", "},
      {"nested too deep", std::string(300, '[') + std::string(300, ']')},
      {"an unknown stage", R"({"stage": "sideways", "entries": []})"},
      {"a missing member", R"({"stage": "aside"})"},
      {"a negative inode", with_entry("inode", "-1")},
      {"a relative folder", with_entry("folder", "\"photos\"")},
      {"a name with a slash", with_entry("new_name", "\"../b.jpg\"")},
      {"a dot name", with_entry("old_name", "\"..\"")},
      {"a temporary name of something else", with_entry("temporary_name", "\".hidden\"")},
      {"the same name twice", with_entry("new_name", "\"a.jpg\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(read_journal(c.text), FailsWith(base::ErrorKind::invalid_input));
  }
}

}  // namespace
}  // namespace batch
