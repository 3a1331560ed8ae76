#ifndef LORVAN_TOOLS_CLI_CLI_H
#define LORVAN_TOOLS_CLI_CLI_H

// What every command-line tool does alike: exit statuses, command-line
// errors, --version, messages that start with the program's name, counts.

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>

namespace lorvan::tools {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;     // nothing written
inline constexpr int kUsage = 2;      // bad command line
inline constexpr int kTruncated = 3;  // input cut short; what came before the cut was used

// The program's name, as messages start with it. Set once by SetUpCommandLine.
const std::string& ProgramName();

// Names the program in its messages, adds --version, and makes a bad command
// line say so in one line with the program's name.
void SetUpCommandLine(CLI::App& app, const std::string& program);

// Parses the command line: -1 to go on, or the status to exit with (kOk
// after --help or --version, kUsage for a bad command line).
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// "PROGRAM: MESSAGE" on standard error, for command-line errors found after
// parsing; returns kUsage.
int UsageError(const std::string& message);

// "PROGRAM: NAME: MESSAGE" on standard error.
void Complain(const std::string& name, const std::string& message);

// "1 frame", "2 frames".
std::string Counted(size_t n, const std::string& singular, const std::string& plural);
std::string FramesText(size_t n);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_CLI_CLI_H
