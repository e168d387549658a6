// Writing a session's report: one HTML file holding the page's own style and script and the
// session as JSON, which opens from disk without any network access.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "cli/report/report_session.h"

namespace mobrel::cli {

// The session as the page's JSON: texts interned once in "strings", one array per event.
std::string report_data_json(const ReportSession& session, std::string_view title);

// JSON text made safe inside a <script> element: '<', '>', '&', U+2028 and U+2029 written as
// \u escapes (in JSON they only occur inside strings, where the escape means the same).
std::string script_safe_json(std::string_view json);

// The whole page.
void write_report_page(const ReportSession& session, std::string_view title, std::ostream& out);

}  // namespace mobrel::cli
