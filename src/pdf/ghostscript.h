#pragma once
/// Rewrites one PDF with Ghostscript's pdfwrite device. The program is the newest version installed under
/// the "ProgramFiles" folders, else "gswin64c", "gswin32c" or "gs" found on the search path; it runs with
/// standard input from /dev/null and both output streams piped, every other descriptor closed. Its page
/// lines advance the operation's `done`; a cancel is seen within 100 ms and kills it. Nothing is written
/// but the output file Ghostscript itself makes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vfs/operation_control.h"

namespace pdf {

enum class PdfQuality { screen, ebook, printer };

/// "screen", "ebook" or "printer", exactly; none for any other text.
std::optional<PdfQuality> parse_pdf_quality(std::string_view text);

/// The programs to try, in order: installed console programs sorted by version, newest first, then the
/// bare names.
std::vector<std::string> ghostscript_candidates();

/// The ten arguments after the program: device, preset, no rotation, shared images, safer, batch, no
/// pause, the output path with "%" doubled, "-f" and the source path.
std::vector<std::string> ghostscript_arguments(const std::string& source, const std::string& output,
                                               PdfQuality quality);

/// The program and leading arguments that start `candidate`: the candidate alone, or through
/// "flatpak-spawn --host" inside a Flatpak sandbox.
std::vector<std::string> host_command(const std::string& candidate);

/// The message of a system without Ghostscript.
inline constexpr std::string_view kMissingGhostscript =
    "Reducing PDF size requires Ghostscript; install it from your package manager or from artifex.com";

/// The inputs of one run besides the paths.
struct GhostscriptRun {
  PdfQuality quality = PdfQuality::ebook;
  vfs::OperationControl* control = nullptr;
  std::uint64_t source_size = 0;
  std::uint64_t done_before = 0;
};

/// Runs Ghostscript on `source` writing `output`. Fails with "cannot start Ghostscript: {}", the missing-
/// program message, "cancelled", a read or wait error's text, "it is password-protected", "Ghostscript could
/// not rewrite it: {first meaningful standard-error line}" or "Ghostscript could not rewrite it; it may be
/// damaged". The child has exited or been killed and reaped when this returns.
[[nodiscard]] base::Status run_ghostscript(const std::string& source, const std::string& output,
                                           const GhostscriptRun& run);

}  // namespace pdf
