// The tool's exit statuses.
#pragma once

namespace tmcli {

constexpr int exit_success = 0;
constexpr int exit_bad_input = 1;  // bad usage, bad input, unwritable output
constexpr int exit_refused = 2;    // fused_scaler_init refused the configuration

}  // namespace tmcli
