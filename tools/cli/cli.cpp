#include "tools/cli/cli.h"

#include <cstdio>

namespace lorvan::tools {

namespace {

std::string& Program() {
  static std::string name = "lorvan";
  return name;
}

}  // namespace

const std::string& ProgramName() { return Program(); }

void SetUpCommandLine(CLI::App& app, const std::string& program) {
  Program() = program;
  app.name(program);
  // Wide enough that no description runs into its option's name.
  app.get_formatter()->column_width(40);
  app.set_version_flag("--version", program + " " + LORVAN_VERSION);
  app.failure_message([program](const CLI::App*, const CLI::Error& e) {
    return program + ": " + e.what() + "\nRun with --help for more information.\n";
  });
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  return -1;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nRun with --help for more information.\n", ProgramName().c_str(), message.c_str());
  return kUsage;
}

void Complain(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "%s: %s: %s\n", ProgramName().c_str(), name.c_str(), message.c_str());
}

std::string Counted(size_t n, const std::string& singular, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string FramesText(size_t n) { return Counted(n, "frame", "frames"); }

}  // namespace lorvan::tools
