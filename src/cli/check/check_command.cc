// `mobrel check [--strict] [--format text|json] [--no-builtin-rules] [--tools FILE] FILE...`:
// loads policy files as the engine would and warns about what will not work as written, for
// the tools a gateway declares when given its tools file.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/check/policy_checker.h"
#include "cli/commands.h"
#include "cli/file_text.h"
#include "mobrel.h"

namespace mobrel::cli {
namespace {

// Printed alone on --help with exit 0, and after the problem line on stderr when the arguments are
// bad, with exit 2.
constexpr std::string_view kCheckUsage =
    "usage: mobrel check [--strict] [--format text|json] [--no-builtin-rules]\n"
    "                    [--tools TOOLSFILE] [--enforce-approval-from] FILE...\n"
    "\n"
    "Loads each policy file with the engine's own loader, in the order given, as one engine\n"
    "would hold them after its built-in rules, and reports:\n"
    "\n"
    "  FILE:LINE:COLUMN: MESSAGE            the file does not load; the position is the\n"
    "                                       loader's own (FILE: MESSAGE when the\n"
    "                                       fault has none, such as an empty file)\n"
    "  FILE:LINE:COLUMN: warning: MESSAGE   the file loads, but:\n"
    "    unknown-key           a key the reader ignores (with the nearest known key)\n"
    "    unknown-risk          a risk name no tool can have (low, medium, high, critical)\n"
    "    unknown-trust         a trust name no content can have in session_has_input_from\n"
    "    duplicate-name        a rule name already used by an earlier or built-in rule\n"
    "    no-condition          a rule that tests nothing and so decides every call\n"
    "    unenforced-condition  agent_id, approval_from or agent_failures_in_window, which\n"
    "                          are read but not enforced, and what the rule does instead\n"
    "    unreachable-rule      a rule that an earlier rule always decides before it\n"
    "    approval-from-lifts-nothing\n"
    "                          (with --enforce-approval-from) an approval_from that lets no\n"
    "                          approval lift the rule: on a deny or halt rule, or naming\n"
    "                          neither user nor operator\n"
    "    params-not-tested     a rule with 'params', which no condition tests: it fires\n"
    "                          whatever the arguments (test them under when.arguments)\n"
    "  FILE:LINE:COLUMN: note: MESSAGE      what a rule means depends on the engine:\n"
    "    approval-from-option  approval_from takes effect only in engines made with the\n"
    "                          option enforce_approval_from\n"
    "\n"
    "A tools file (the `mobrel mcp --tools` file: a mapping under 'tools'), given with --tools\n"
    "or among the files, is checked as one:\n"
    "    tools-error           the file does not read as a tools file\n"
    "    tools-nothing-outbound  no tool is declared category network_outbound\n"
    "    tools-nothing-external  no tool is declared output external\n"
    "and the policy files' rules are checked against the tools it declares:\n"
    "    shadowed-for-tool     an earlier (or built-in) rule decides every call of the named\n"
    "                          tool first, given its declared category and risk\n"
    "    no-declared-tool      the rule's category or risk matches no declared tool\n"
    "\n"
    "  --strict              warnings fail the run as errors do\n"
    "  --format json         one JSON object per finding and line: code, column, file, line,\n"
    "                        message, severity (line and column null without a position)\n"
    "  --no-builtin-rules    check without the six built-in rules before the files\n"
    "  --enforce-approval-from\n"
    "                        check as an engine made with the option enforce_approval_from\n"
    "                        (requires.approval_from is checked)\n"
    "  --tools TOOLSFILE     the tools file a gateway runs with (repeatable)\n"
    "\n"
    "exit status: 0 every file loads (and, with --strict, nothing to warn about)\n"
    "             1 a file does not load, or --strict and a warning\n"
    "             2 bad arguments or a file that cannot be read\n";

// Options as parse_options builds them. files keeps the command-line order, which is also the
// order in which rules are held, so an earlier file's rules can shadow a later one's.
struct CheckOptions {
  bool strict = false;
  bool json = false;
  bool builtin_rules = true;
  ApprovalFromUse approval_from = ApprovalFromUse::Unchecked;
  std::vector<std::string> files;
  std::vector<std::string> tools_files;
};

// Returns either the options or the text of the first problem met. Arguments are read left to
// right, so a later --format overrides an earlier one, and every --tools adds a file.
std::variant<CheckOptions, std::string> parse_options(std::span<const std::string_view> args) {
  CheckOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--no-builtin-rules") {
      options.builtin_rules = false;
    } else if (arg == "--enforce-approval-from") {
      options.approval_from = ApprovalFromUse::Enforced;
    } else if (arg == "--format") {
      if (i + 1 >= args.size()) return std::string("--format needs text or json");
      const std::string_view format = args[++i];
      if (format != "text" && format != "json")
        return "unknown format '" + std::string(format) + "' (text or json)";
      options.json = format == "json";
    } else if (arg == "--tools") {
      if (i + 1 >= args.size()) return std::string("--tools needs a tools file");
      options.tools_files.emplace_back(args[++i]);
    } else if (arg.starts_with("-") && arg != "-") {
      return "unknown option '" + std::string(arg) + "'";
    } else {
      options.files.emplace_back(arg);
    }
  }
  // A tools file alone is enough: `mobrel check --tools t.yaml` runs, while no arguments at all is
  // an error.
  if (options.files.empty() && options.tools_files.empty())
    return std::string("no policy file given");
  return options;
}

}  // namespace

int run_check(std::span<const std::string_view> args) {
  // Help is honoured only as the sole argument; `--help` among other arguments reaches
  // parse_options, which rejects it as an unknown option.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kCheckUsage.data(), stdout);
    return 0;
  }
  auto parsed = parse_options(args);
  // Any parse problem prints its message and the usage to stderr and exits 2 before anything is
  // checked.
  if (const std::string* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "mobrel check: %s\n\n%s", problem->c_str(), kCheckUsage.data());
    return 2;
  }
  const CheckOptions& options = std::get<CheckOptions>(parsed);

  // One checker serves the whole run and holds the rules of every file checked so far, after the
  // built-in ones unless they are turned off, so each file is checked as if loaded after the
  // earlier ones.
  PolicyChecker checker(options.builtin_rules, options.approval_from);
  std::size_t errors = 0;
  std::size_t warnings = 0;
  std::size_t notes = 0;
  bool unreadable = false;
  // Counts each finding by severity and prints it at once to stdout, one per line, as text or as a
  // JSON object.
  auto report = [&](const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
      (finding.severity == Severity::Error     ? errors
       : finding.severity == Severity::Warning ? warnings
                                               : notes) += 1;
      const std::string line = options.json ? format_json(finding) : format_text(finding);
      std::printf("%s\n", line.c_str());
    }
  };
  // Tools files: those given with --tools, then those found among the files.
  std::vector<ToolDeclarations> declared;
  auto check_tools = [&](const std::string& file, std::string_view text) {
    ToolDeclarations tools;
    std::vector<Finding> findings = check_tools_file(file, text, &tools);
    // check_tools_file signals a failed read with a single leading Error finding; otherwise its
    // findings are warnings and the declarations are kept.
    const bool read = findings.empty() || findings.front().severity != Severity::Error;
    report(findings);
    if (read) declared.push_back(std::move(tools));
  };
  for (const std::string& file : options.tools_files) {
    if (std::optional<std::string> text = read_file(file)) {
      check_tools(file, *text);
    } else {
      unreadable = true;
      // An unreadable tools file is counted as an error and also makes the exit status 2.
      report({Finding{file, std::nullopt, Severity::Error, "read-error", "cannot read the file"}});
    }
  }
  // The summary counts every file given, with or without --tools, whether it was read as tools, as
  // policy, or not at all.
  std::size_t checked = options.tools_files.size();
  for (const std::string& file : options.files) {
    ++checked;
    std::vector<Finding> findings;
    std::optional<std::string> text = read_file(file);
    // A file in the list is taken as a tools file when it was read, is within the size limit and
    // looks like one; it is then not loaded as a policy.
    if (text && text->size() <= MOBREL_MAX_BYTES && looks_like_tools_file(*text)) {
      check_tools(file, *text);
      continue;
    }
    if (!text) {
      unreadable = true;
      findings.push_back(
          Finding{file, std::nullopt, Severity::Error, "read-error", "cannot read the file"});
    } else if (text->size() > MOBREL_MAX_BYTES) {
      findings.push_back(Finding{file, std::nullopt, Severity::Error,
                                 std::string(finding_code::kLoadError),
                                 "the file is larger than " + std::to_string(MOBREL_MAX_BYTES) +
                                     " bytes, the most a host can hand to the engine's policy "
                                     "loading"});
    } else {
      // Loads and checks the policy, adding its rules to the checker for the files after it.
      findings = checker.check(file, *text);
    }
    report(findings);
  }
  // Runs only after every policy file, so that rules from all files are compared with each tools
  // file's declarations; a tools file that failed to read adds nothing here.
  for (const ToolDeclarations& tools : declared) report(checker.check_against_tools(tools));
  if (!options.json) {
    std::fflush(stdout);  // the findings come before the summary, also when both go to one file
    std::string noted;
    // The notes part appears only when there are notes, as in "3 files checked: 0 errors, 1
    // warning, 2 notes".
    if (notes > 0) noted = ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
    // The summary goes to stderr and only in text mode, so JSON output on stdout holds nothing but
    // finding lines.
    std::fprintf(stderr, "%zu file%s checked: %zu error%s, %zu warning%s%s\n", checked,
                 checked == 1 ? "" : "s", errors, errors == 1 ? "" : "s", warnings,
                 warnings == 1 ? "" : "s", noted.c_str());
  }
  // Unreadable files take precedence: the status is 2 even when errors were also found.
  if (unreadable) return 2;
  // Notes never affect the status, and warnings fail the run only with --strict.
  return errors > 0 || (options.strict && warnings > 0) ? 1 : 0;
}

}  // namespace mobrel::cli
