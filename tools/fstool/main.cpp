/*
 * Hands the command line to the shared runner as "fstool".
 */
#include "tools/cli/cli_main.h"

int main(int argc, char** argv) { return cli::runMain("fstool", argc, argv); }
