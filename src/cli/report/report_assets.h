// The report page's own files (src/cli/report/page/), built into the program, and the
// SHA-256 digests (base64) of the style and script that the page's content security policy
// names.
#pragma once

#include <string_view>

namespace mobrel::cli {

extern const std::string_view kReportHtml;
extern const std::string_view kReportCss;
extern const std::string_view kReportJs;
extern const std::string_view kReportCssSha256;
extern const std::string_view kReportJsSha256;

}  // namespace mobrel::cli
