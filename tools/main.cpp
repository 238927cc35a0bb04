// tallowmere: the command-line front end of libtallowmere.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "exit_codes.h"
#include "options.h"

#ifndef TALLOWMERE_VERSION
// Stands in when the build does not define a version; --version then prints "tallowmere unknown".
#define TALLOWMERE_VERSION "unknown"
#endif

namespace tmcli {

// The usage strings end with their own newline, so the format adds none after them. Returning the
// exit status lets a caller report and leave in one statement.
int usage_error(const char *message, const char *usage) {
    fprintf(stderr, "tallowmere: error: %s\n%s", message, usage);
    return exit_bad_input;
}

}  // namespace tmcli

int main(int argc, char **argv) {
    using namespace tmcli;
    // Usage shown because of a mistake goes to stderr; help that was asked for goes to stdout.
    if (argc < 2) {
        fputs(usage_text, stderr);
        return exit_bad_input;
    }
    const char *command = argv[1];
    if (strcmp(command, "-h") == 0 || strcmp(command, "--help") == 0 ||
        strcmp(command, "help") == 0) {
        fputs(help_text, stdout);
        fputs("\n", stdout);
        fputs(usage_text, stdout);
        return exit_success;
    }
    if (strcmp(command, "--version") == 0) {
        printf("tallowmere %s\n", TALLOWMERE_VERSION);
        return exit_success;
    }
    // Shifting by one makes the command name argv[0], which the option parsers skip.
    if (strcmp(command, "scale") == 0) return scale_command(argc - 1, argv + 1);
    if (strcmp(command, "hdr") == 0) return hdr_command(argc - 1, argv + 1);
    if (strcmp(command, "demo") == 0) return demo_command(argc - 1, argv + 1);
    if (strcmp(command, "info") == 0) return info_command(argc - 1, argv + 1);
    const std::string message = std::string("unknown command '") + command + "'";
    return usage_error(message.c_str(), general_usage);
}
