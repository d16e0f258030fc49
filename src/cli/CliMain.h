#pragma once

#include "cli/CliRunner.h"

// The whole of kestrune-cli: reads the command line, runs the search with the engine that
// `maker` builds, and returns the exit status. Call once, from main().
int cli_main(int argc, char **argv, const CliRunner::EngineMaker &maker);
