// The tool's commands. Each takes its own argv (argv[0] is the command
// name) and returns the process exit status.
#pragma once

namespace tmcli {

int scale_command(int argc, char **argv);
int hdr_command(int argc, char **argv);
int demo_command(int argc, char **argv);
int info_command(int argc, char **argv);

// Prints "tallowmere: error: MESSAGE" and a usage line; returns 1.
int usage_error(const char *message, const char *usage);

}  // namespace tmcli
