// apitool: drives the client library from the command line the way a host program does (the
// library is loaded at run time, --lib FILE names it).
#include "tools/cli/cli_main.h"

int main(int argc, char** argv) { return cli::runMain("apitool", argc, argv); }
